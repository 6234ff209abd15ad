import { fetchResult } from '../lib/fetchJson';
import { type Json } from '../lib/json';
import { apiUrl } from '../lib/paths';
import { type ConsoleStore } from './consoleStore';
import { loadUserData } from './loadUserData';
import { sessionGuard } from './session';

export interface RuntimeGroups {
  runningOllama: Json[];
  llamaCpp: Json[];
  installedOllama: Json[];
}

// An entry without a source is Ollama's; llama.cpp serves only what it runs.
export function groupRuntimeModels(ollamaModels: readonly Json[]): RuntimeGroups {
  const groups: RuntimeGroups = { runningOllama: [], llamaCpp: [], installedOllama: [] };
  for (const m of ollamaModels) {
    if (m?.source === 'llama_cpp') groups.llamaCpp.push(m);
    else if (m?.running === true) groups.runningOllama.push(m);
    else groups.installedOllama.push(m);
  }
  return groups;
}

// llama.cpp reports no size; its id tells the models apart instead.
export function runtimeDetail(model: Json): string {
  if (model.source === 'llama_cpp') return model.size || model.id || 'Source: llama.cpp';
  return model.size || 'Size unknown';
}

export async function deleteLocalModel(store: ConsoleStore, modelId: string): Promise<void> {
  const user = store.get().user;
  if (!user) {
    store.set({ loadError: 'Please sign in first.' });
    return;
  }
  const current = sessionGuard(store);
  const reply = await fetchResult(apiUrl(['users', user.username, 'local-models', modelId]), { method: 'DELETE' });
  if (!current()) return;
  if (!reply.ok) return store.set({ localModelsError: `The model was not deleted: ${reply.error}` });
  store.set({ localModelsError: '' });
  await loadUserData(store);
}
