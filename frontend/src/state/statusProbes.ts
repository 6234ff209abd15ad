import { modelList, textField } from '../lib/decode';
import { type Json } from '../lib/json';
import { apiUrl, healthUrl } from '../lib/paths';
import { type ConsoleStore } from './consoleStore';
import { sessionGuard, setForSession } from './session';

export const STATUS_POLL_MS = 3_600_000;

// Probes go straight to the backend: no bearer, no time limit, no HTTP cache.
const PROBE: RequestInit = { cache: 'no-store' };

export async function checkBackendHealth(store: ConsoleStore): Promise<void> {
  const current = sessionGuard(store);
  let backendHealth: 'ok' | 'down' = 'down';
  try {
    const res = await fetch(healthUrl(), PROBE);
    backendHealth = res.ok ? 'ok' : 'down';
  } catch (err) {
    console.error('Health check failed', err);
  }
  setForSession(store, current, { backendHealth, lastHealthCheck: new Date().toISOString() });
}

function countBySource(models: Json[], llamaCpp: boolean): number {
  return models.filter((m) => ((m?.source ?? 'ollama') === 'llama_cpp') === llamaCpp).length;
}

export async function checkLocalRuntimes(store: ConsoleStore): Promise<void> {
  const current = sessionGuard(store);
  const set: ConsoleStore['set'] = (patch) => setForSession(store, current, patch);
  try {
    const res = await fetch(apiUrl(['ollama', 'status']), PROBE);
    if (res.ok) {
      const body = (await res.json()) as Json;
      const word = textField(body.status, 'ollama/status.status');
      const available = word === 'available' || body.ollama_installed === true;
      set({ localRuntimeState: available ? 'available' : 'unavailable', localRuntimeStatusWord: word });
    } else {
      set({ localRuntimeState: 'unavailable', localRuntimeStatusWord: 'unreachable' });
    }
  } catch (err) {
    console.error('Ollama status failed', err);
    set({ localRuntimeState: 'unavailable', localRuntimeStatusWord: 'unreachable' });
  }

  try {
    const res = await fetch(apiUrl(['ollama', 'models']), PROBE);
    if (!res.ok) return set({ ollamaCount: null, llamaCppCount: null });
    const body = (await res.json()) as Json;
    const models = modelList(body.models, 'ollama/models.models');
    set({
      ollamaModels: models,
      localModelsSyncedAt: new Date().toISOString(),
      ollamaCount: typeof body.ollama_count === 'number' ? body.ollama_count : countBySource(models, false),
      llamaCppCount: typeof body.llama_cpp_count === 'number' ? body.llama_cpp_count : countBySource(models, true),
    });
  } catch (err) {
    console.error('Ollama models fetch failed', err);
    set({ ollamaCount: null, llamaCppCount: null });
  }
}

// Both probes at once when a user becomes signed in, then every hour.
export function startStatusPoll(store: ConsoleStore): () => void {
  const run = () => {
    void checkBackendHealth(store);
    void checkLocalRuntimes(store);
  };
  run();
  const timer = setInterval(run, STATUS_POLL_MS);
  return () => clearInterval(timer);
}
