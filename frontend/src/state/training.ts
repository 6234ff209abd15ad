import { getApiBaseUrl } from '../lib/backend';
import { checkedTexts, recordList } from '../lib/decode';
import { refusalText } from '../lib/fetchJson';
import { type Json, isObject } from '../lib/json';
import { apiUrl } from '../lib/paths';
import { currentBearer } from './auth/bearer';
import { type InteractionEntry } from './consoleState';
import { type ConsoleStore } from './consoleStore';
import { loadUserInteractions } from './history';
import { sessionGuard, setForSession } from './session';

export const STATUS_POLL_MS = 30_000;
const STATUS_RELOAD_MS = 1_200;
export const AFTER_TRAIN_RELOAD_MS = 2_000;
const PAYLOAD_POINTS = 25;

export function trainingRequestHeaders(store: ConsoleStore, json: boolean): Record<string, string> {
  const headers: Record<string, string> = {};
  if (json) headers['Content-Type'] = 'application/json';
  const token = currentBearer(store);
  if (token) headers.Authorization = `Bearer ${token}`;
  return headers;
}

function trainingUrl(path: string[], store: ConsoleStore): string {
  return apiUrl(['v1', 'training', ...path], { user_id: store.get().user!.username });
}

// A training message is news or a failure; the view draws the two apart.
const notice = (text: string) => ({ trainingMessage: text, trainingMessageFailed: false });
const failure = (text: string) => ({ trainingMessage: text, trainingMessageFailed: true });

const JOB_TEXT_KEYS = ['status', 'job_id', 'started_at', 'completed_at', 'error', 'message', 'models_updated', 'data_points'] as const;

async function read(store: ConsoleStore, path: string): Promise<Response> {
  return fetch(trainingUrl([path], store), { cache: 'no-store', headers: trainingRequestHeaders(store, false) });
}

export async function loadTrainingStatus(store: ConsoleStore): Promise<void> {
  if (!store.get().user) {
    store.set(failure('Please sign in first.'));
    return;
  }
  const current = sessionGuard(store);
  const set: ConsoleStore['set'] = (patch) => setForSession(store, current, patch);
  set({ trainingBusy: true, trainingMessage: null, trainingMessageFailed: false });
  try {
    const res = await read(store, 'status');
    if (res.status === 404) {
      set({ trainingStatus: null, ...notice('No training job found. Submit training to start.') });
    } else if (!res.ok) {
      const text = await res.text();
      set(failure(text ? `Unable to load training status: ${refusalText(res.status, text)}` : 'Unable to load training status.'));
    } else {
      const body: unknown = await res.json();
      const status = isObject(body) ? checkedTexts(body, 'training/status', JOB_TEXT_KEYS) : null;
      set({ trainingStatus: status, ...(status?.status ? notice(`Status: ${status.status}`) : {}) });
    }
  } catch (err) {
    console.error('Training status failed', err);
    const text = err instanceof Error ? err.message : String(err);
    set(
      failure(
        `Unable to reach training status: ${text}. Check that the backend is running on ${getApiBaseUrl()} and has internet connectivity.`,
      ),
    );
  } finally {
    set({ trainingCheckedAt: new Date().toISOString(), trainingBusy: false });
  }
}

// The three quiet loads keep what they had when a request fails.
async function quietLoad(store: ConsoleStore, path: string, apply: (body: Json) => Partial<ReturnType<ConsoleStore['get']>>) {
  if (!store.get().user) return;
  const current = sessionGuard(store);
  try {
    const res = await read(store, path);
    if (!res.ok) return;
    const body: unknown = await res.json();
    if (isObject(body)) setForSession(store, current, apply(body));
  } catch {
    /* the card keeps its previous content */
  }
}

export const loadInteractionCount = (store: ConsoleStore) =>
  quietLoad(store, 'interaction-count', (b) => ({
    interactionCounts: { total: typeof b.total === 'number' ? b.total : 0, since_last: typeof b.since_last === 'number' ? b.since_last : 0 },
  }));
export const loadTrainingHistory = (store: ConsoleStore) =>
  quietLoad(store, 'history', (b) => ({ trainingJobs: recordList(b.jobs, 'training/history.jobs', JOB_TEXT_KEYS) }));
export const loadModelAffinities = (store: ConsoleStore) =>
  quietLoad(store, 'affinities', (b) => ({
    modelAffinities: recordList(b.affinities, 'training/affinities.affinities', ['model_id', 'affinity_score', 'interaction_count']),
  }));

export function loadAllTraining(store: ConsoleStore): void {
  void loadTrainingStatus(store);
  void loadInteractionCount(store);
  void loadTrainingHistory(store);
  void loadModelAffinities(store);
}

const absent = (v: unknown) => v === null || v === undefined;
const empty = (v: unknown) => absent(v) || v === '' || v === 0;

function dataPoint(e: InteractionEntry, position: number, username: string): Json {
  const category = e.prompt_category || 'general';
  const cents = !absent(e.actual_cost_cents) ? e.actual_cost_cents : !absent(e.estimated_cost_cents) ? e.estimated_cost_cents : 0;
  const point: Json = {
    timestamp: empty(e.timestamp) ? new Date().toISOString() : e.timestamp,
    user_id: empty(e.user_id) ? username : e.user_id,
    prompt_id: e.request_id || e.session_id || `prompt_${position}`,
    task_type: category,
    complexity: typeof e.prompt_complexity_score === 'number' ? e.prompt_complexity_score : 0.5,
    ...(absent(e.model_id) ? {} : { model_id: e.model_id }),
    latency_ms: absent(e.latency_ms) ? 0 : e.latency_ms,
    cost: cents / 100,
    speed_sensitivity: 0.4,
    quality_sensitivity: 0.8,
    cost_sensitivity: 0.4,
    response_viewed_duration_ms: 45000,
    response_copied: 0,
    response_exported: 0,
    follow_up_count: 0,
    regeneration_count: 0,
    output_quality_score: absent(e.satisfaction_rating) ? 4.5 : e.satisfaction_rating,
    cost_acceptable: 1,
    would_pay_more: 0,
    was_recommended: e.success_flag ? 1 : 0,
  };
  // "coding" is the category the classifier gives code prompts.
  const lower = category.toLowerCase();
  if (lower.includes('code') || lower.includes('coding')) {
    point.code_correctness = 5;
    point.edit_distance = 0.05;
  }
  return point;
}

// Only the user's own interactions are sent; with none, there is nothing to train on.
export function buildTrainingPayload(history: InteractionEntry[], username: string): Json {
  return {
    user_id: username,
    training_data: history.slice(0, PAYLOAD_POINTS).map((e, i) => dataPoint(e, i + 1, username)),
  };
}

function triggerMessage(reply: Json): string {
  if (reply.message && typeof reply.message === 'string') return reply.message;
  return reply.job_id !== undefined && reply.job_id !== null ? `Training job submitted (job ${reply.job_id}).` : 'Training job submitted.';
}

export async function triggerTrainingRun(store: ConsoleStore): Promise<void> {
  const { user, trainingBusy } = store.get();
  console.log('[DEBUG] triggerTrainingRun called', user?.username ?? '', trainingBusy);
  if (!user) {
    store.set(failure('Please sign in first.'));
    return;
  }
  console.log('[DEBUG] Starting training run...');
  const current = sessionGuard(store);
  const set: ConsoleStore['set'] = (patch) => setForSession(store, current, patch);
  set({ trainingBusy: true, trainingMessage: null, trainingMessageFailed: false });
  try {
    // A run opened from the dashboard may come before the history tab was.
    // A history that could not be read is not an empty one: say so.
    if (store.get().historyInteractions.length === 0) {
      const loadError = await loadUserInteractions(store);
      if (!current()) return;
      if (loadError) {
        set(failure(`Cannot train: the interaction history could not be loaded (${loadError}).`));
        return;
      }
    }
    const history = store.get().historyInteractions;
    if (!current()) return;
    if (history.length === 0) {
      set(notice('No interactions to train on yet.'));
      return;
    }
    const res = await fetch(apiUrl(['v1', 'train']), {
      method: 'POST',
      headers: trainingRequestHeaders(store, true),
      body: JSON.stringify(buildTrainingPayload(history, user.username)),
    });
    if (!res.ok) {
      set(failure(`Training submission failed: ${refusalText(res.status, await res.text())}`));
      return;
    }
    const body: unknown = await res.json();
    const reply = isObject(body) ? checkedTexts(body, 'train', JOB_TEXT_KEYS) : {};
    set((s) => ({
      ...notice(triggerMessage(reply)),
      trainingStatus: { ...(s.trainingStatus ?? {}), ...reply, status: reply.status || reply.Status || 'queued' },
    }));
    setTimeout(() => {
      if (current()) void loadTrainingStatus(store);
    }, STATUS_RELOAD_MS);
  } catch (err) {
    console.error('Training trigger failed', err);
    set(failure(`Training submission failed: ${err instanceof Error ? err.message : String(err)}`));
  } finally {
    set({ trainingBusy: false });
  }
}

// "Train Now": the run, then the cards that it changes.
export function trainNow(store: ConsoleStore): void {
  void triggerTrainingRun(store);
  const current = sessionGuard(store);
  setTimeout(() => {
    if (!current()) return;
    void loadTrainingHistory(store);
    void loadModelAffinities(store);
    void loadInteractionCount(store);
  }, AFTER_TRAIN_RELOAD_MS);
}

export type Readiness = { word: string; colour: 'grey' | 'amber' | 'green'; percent: number };

export function readiness(sinceLast: number, lowWord = 'Not enough data'): Readiness {
  const percent = Math.min(100, Math.round((sinceLast / 50) * 100));
  if (sinceLast < 10) return { word: lowWord, colour: 'grey', percent };
  if (sinceLast < 50) return { word: 'Some data available', colour: 'amber', percent };
  return { word: 'Ready to train', colour: 'green', percent };
}

export const newInteractions = (n: number): string => `${n} new interaction${n === 1 ? '' : 's'}`;

export function affinityColour(score: number): 'green' | 'amber' | 'red' {
  return score >= 0.6 ? 'green' : score >= 0.45 ? 'amber' : 'red';
}

export function affinityRows(affinities: Json[]): { shown: Json[]; more: string } {
  const rest = affinities.length - 8;
  return { shown: affinities.slice(0, 8), more: rest > 0 ? `${rest} more model${rest > 1 ? 's' : ''} not shown` : '' };
}

// When the user's ranking was last trained: the latest run when it has
// completed, else the newest completed job of the history.
export function lastTrainedAt(status: Json | null, jobs: Json[]): string {
  if (status?.status === 'completed' && status.completed_at) return status.completed_at;
  const job = jobs.find((j) => j?.status === 'completed' && j.completed_at);
  return job?.completed_at ?? '';
}

export const isFinished = (status: unknown): boolean => {
  const s = typeof status === 'string' ? status.toLowerCase() : '';
  return s === 'completed' || s === 'failed';
};


function age(completedAt: string, now: number): string {
  const minutes = Math.floor((now - Date.parse(completedAt)) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes}m ago`;
  if (minutes < 1440) return `${Math.floor(minutes / 60)}h ago`;
  return `${Math.floor(minutes / 1440)}d ago`;
}

// The dashboard's one line about the latest run.
export function lastRunLine(run: Json | null, now = Date.now()): string {
  if (!run?.status) return 'No training runs yet';
  const counted = typeof run.data_points === 'number' && typeof run.models_updated === 'number';
  let line = counted
    ? `${run.data_points} data points → ${run.models_updated} model${run.models_updated === 1 ? '' : 's'} updated`
    : `Last run: ${run.status}`;
  if (typeof run.duration_ms === 'number') line += ` in ${(run.duration_ms / 1000).toFixed(1)}s`;
  if (run.completed_at && !Number.isNaN(Date.parse(run.completed_at))) line += ` (${age(run.completed_at, now)})`;
  return line;
}
