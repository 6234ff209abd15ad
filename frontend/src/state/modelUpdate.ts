import { type Json, isObject } from '../lib/json';
import { apiUrl } from '../lib/paths';
import { CLOUD_JWT_KEY, readStored } from '../lib/storage';
import { currentBearer } from './auth/bearer';
import { type ConsoleState } from './consoleState';
import { type ConsoleStore } from './consoleStore';
import { loadUserData } from './loadUserData';
import { sessionGuard, setForSession } from './session';

export const DAILY_UPDATES = 5;

export const UPDATE_INTERVALS: readonly { days: number; label: string }[] = [7, 14, 30, 60].map((days) => ({
  days,
  label: `Every ${days} days`,
}));

export function intervalDays(preferences: Json): number {
  const days = preferences.model_update_interval_days;
  return typeof days === 'number' && days > 0 ? days : 30;
}

export function updateButtonTooltip(remaining: number, resetTime: string, localTime = (iso: string) => new Date(iso).toLocaleTimeString()): string {
  if (remaining !== 0) return 'Request model data update';
  const at = resetTime && !Number.isNaN(Date.parse(resetTime)) ? localTime(resetTime) : 'midnight UTC';
  return `Rate limit reached. Resets at ${at}`;
}

// The quota figure may come as a number or as text; only a leading whole
// number counts, and anything else means no updates left.
export function remainingFrom(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string') {
    const match = /^\s*(\d+)/.exec(value);
    return match ? Number(match[1]) : 0;
  }
  return 0;
}

function updateHeaders(store: ConsoleStore): Record<string, string> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  const token = currentBearer(store);
  if (token) headers.Authorization = `Bearer ${token}`;
  const jwt = readStored(CLOUD_JWT_KEY);
  if (jwt) headers['X-Cloud-JWT'] = jwt;
  const password = store.get().cloudPassword;
  if (password) headers['X-Cloud-Password'] = password;
  return headers;
}

async function bodyOf(res: Response): Promise<Json> {
  try {
    const body: unknown = await res.json();
    return isObject(body) ? body : {};
  } catch {
    return {};
  }
}

function failed(message: string): Partial<ConsoleState> {
  return { modelUpdateStatus: 'error', modelUpdateMessage: message };
}

// What a reply says, by its status; a thrown error is a failure of the request.
async function outcomeOf(res: Response): Promise<Partial<ConsoleState>> {
  if (res.status === 429) {
    const body = await bodyOf(res);
    if (body.error === 'Cloud API rate limit exceeded') {
      return failed(body.message || 'Cloud API rate limit exceeded. Please try again later.');
    }
    return {
      ...failed(body.message || 'Rate limit exceeded. You can request 5 updates per day.'),
      remainingUpdateCalls: remainingFrom(body.remaining_calls),
      updateResetTime: typeof body.reset_time === 'string' ? body.reset_time : '',
    };
  }
  if (res.status === 401) return failed('Cloud API key invalid. Please sign in again to resync.');
  if (res.status === 400) return failed((await bodyOf(res)).error || 'Cloud API key not synced. Please sign in again.');
  if (!res.ok) {
    let body: Json;
    try {
      body = (await res.json()) as Json;
    } catch {
      body = { message: res.statusText };
    }
    throw new Error(body?.message || `Update failed: ${res.statusText}`);
  }
  const body = (await res.json()) as Json;
  const patch: Partial<ConsoleState> = {
    modelUpdateStatus: 'success',
    modelUpdateMessage: `Models updated successfully! ${body.models_updated ?? 0} models refreshed.`,
    remainingUpdateCalls: typeof body.remaining_calls === 'number' ? body.remaining_calls : 1,
    lastModelUpdateAt: new Date().toISOString(),
  };
  if (body.reset_time) patch.updateResetTime = body.reset_time;
  return patch;
}

export async function requestModelUpdate(store: ConsoleStore): Promise<void> {
  const user = store.get().user;
  if (!user) return;
  const current = sessionGuard(store);
  store.set({ modelUpdateStatus: 'updating' });
  try {
    const res = await fetch(apiUrl(['models', 'update']), {
      method: 'POST',
      headers: updateHeaders(store),
      body: JSON.stringify({ user_id: user.username }),
    });
    const patch = await outcomeOf(res);
    setForSession(store, current, patch);
    if (patch.modelUpdateStatus === 'success' && current()) void loadUserData(store);
  } catch (err) {
    console.error('Update request failed:', err);
    const message = err instanceof Error && err.message ? err.message : 'Failed to fetch model updates';
    setForSession(store, current, failed(message));
  }
}
