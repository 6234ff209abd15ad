import { fetchResult } from '../lib/fetchJson';
import { type Json, isObject } from '../lib/json';
import { normalizeProvider } from '../lib/models';
import { apiUrl } from '../lib/paths';
import { type KeyValidation } from './consoleState';
import { type ConsoleStore } from './consoleStore';
import { loadUserData } from './loadUserData';
import { sessionGuard, setForSession } from './session';

const ENTER_KEY_FIRST = 'Enter an API key first';
const SIGN_IN_FIRST = 'Please sign in first.';

// Offered when the catalogue has not named its providers yet.
const FIXED_PROVIDERS: readonly string[] = [
  'alibaba', 'anthropic', 'azure', 'deepseek', 'gemini', 'groq', 'mistral',
  'moonshotai', 'nvidia', 'ollama', 'openai', 'openrouter', 'z-ai',
];

export interface ProviderOption {
  value: string;
  label: string;
}

export function providerOptions(availableProviders: readonly string[]): ProviderOption[] {
  if (availableProviders.length > 0) return availableProviders.map((p) => ({ value: p, label: p }));
  return FIXED_PROVIDERS.map((p) => ({ value: p, label: p === 'z-ai' ? 'Z.ai' : p }));
}

export function keyCheckLine(v: KeyValidation): { ok: boolean; text: string } {
  if (v.is_valid === true) {
    return { ok: true, text: '✓ Key is valid' + (v.latency_ms ? ` (${v.latency_ms}ms)` : '') };
  }
  return { ok: false, text: '✗ Invalid key' + (v.error_message ? `: ${v.error_message}` : '') };
}

// The catalogue's lists are keyed by the names it uses, which need not be the
// name the key was stored under ("google" against "gemini").
export function providerModelsFor(providerModels: Record<string, Json[]>, provider: string): Json[] {
  const want = provider.toLowerCase();
  const entry = Object.entries(providerModels).find(([name]) => {
    const have = name.toLowerCase();
    return have === want || have.includes(want) || want.includes(have);
  });
  return entry?.[1] ?? [];
}

function positive(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) && value !== 0 ? value : undefined;
}

function present(value: unknown): boolean {
  return value !== undefined && value !== null;
}

export function modelFacts(model: Json): string[] {
  const speed = positive(model.median_output_tokens_per_second);
  const firstToken = positive(model.median_time_to_first_token_seconds);
  return [
    'Input/1M: $' + (present(model.input_cost_per_1m) ? model.input_cost_per_1m : 'n/a'),
    'Output/1M: $' + (present(model.output_cost_per_1m) ? model.output_cost_per_1m : 'n/a'),
    'Max tokens: ' + (present(model.max_context_tokens) ? Number(model.max_context_tokens).toLocaleString() : 'n/a'),
    'Speed: ' + (speed !== undefined ? `${Math.round(speed)} tok/s` : 'n/a'),
    'First token: ' + (firstToken !== undefined ? `${firstToken.toFixed(2)}s` : 'n/a'),
  ];
}

function keyBody(provider: string, key: string): RequestInit {
  return {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ provider: normalizeProvider(provider), api_key: key }),
  };
}

// Checks a key with the provider without storing it. The page's own fetch:
// the check needs no bearer and may take as long as the provider does.
export async function validateProviderKey(store: ConsoleStore, provider: string, key: string): Promise<void> {
  const trimmed = key.trim();
  if (!trimmed) {
    store.set({ keyValidation: { is_valid: false, error_message: ENTER_KEY_FIRST } });
    return;
  }
  const current = sessionGuard(store);
  store.set({ keyValidating: true, keyValidation: null });
  let result: KeyValidation;
  try {
    const res = await fetch(apiUrl(['validate-provider']), keyBody(provider, trimmed));
    const reply: unknown = await res.json();
    result = isObject(reply) ? reply : { is_valid: false, error_message: 'Validation failed' };
  } catch {
    result = { is_valid: false, error_message: 'Validation failed' };
  }
  setForSession(store, current, { keyValidation: result });
  setForSession(store, current, { keyValidating: false });
}

export async function saveProviderKey(store: ConsoleStore): Promise<void> {
  const { user, keyProvider, keyInput } = store.get();
  if (!user) {
    store.set({ loadError: SIGN_IN_FIRST });
    return;
  }
  const key = keyInput.trim();
  if (!key) {
    window.alert(ENTER_KEY_FIRST);
    return;
  }
  const current = sessionGuard(store);
  const reply = await fetchResult(apiUrl(['keys']), keyBody(keyProvider, key));
  if (!current()) return;
  if (!reply.ok) return store.set({ keyFormError: `The key was not saved: ${reply.error}` });
  store.set({ keyInput: '', keyFormError: '' });
  await loadUserData(store);
}

export async function deleteProviderKey(store: ConsoleStore, provider: string): Promise<void> {
  if (!store.get().user) {
    store.set({ loadError: SIGN_IN_FIRST });
    return;
  }
  const current = sessionGuard(store);
  const reply = await fetchResult(apiUrl(['keys', provider]), { method: 'DELETE' });
  if (!current()) return;
  if (!reply.ok) return store.set({ keyFormError: `The key was not deleted: ${reply.error}` });
  store.set({ keyFormError: '' });
  await loadUserData(store);
}

export function startKeyEdit(store: ConsoleStore, provider: string): void {
  store.set({ editingKeyProvider: provider, editKeyInput: '', keyValidation: null });
}

export function cancelKeyEdit(store: ConsoleStore): void {
  store.set({ editingKeyProvider: null, editKeyInput: '', keyValidation: null });
}

// Stores the new key first: the store replaces a key of the same name, so a
// failed store leaves the old key in place rather than none. The listed entry
// is deleted only when it is stored under another spelling of the name.
export async function saveEditedKey(store: ConsoleStore, provider: string): Promise<void> {
  const { user, editKeyInput } = store.get();
  const key = editKeyInput.trim();
  if (!user || !key) return;
  const current = sessionGuard(store);
  const stored = await fetchResult(apiUrl(['keys']), keyBody(provider, key));
  if (!current()) return;
  if (!stored.ok) return store.set({ keyFormError: `The key was not saved: ${stored.error}` });
  if (provider !== normalizeProvider(provider)) {
    const removed = await fetchResult(apiUrl(['keys', provider]), { method: 'DELETE' });
    if (!current()) return;
    if (!removed.ok) store.set({ keyFormError: `The old spelling of the key was not deleted: ${removed.error}` });
  }
  store.set({ editingKeyProvider: null, editKeyInput: '', keyValidation: null });
  await loadUserData(store);
}
