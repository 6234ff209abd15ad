import { fetchJson } from '../lib/fetchJson';
import { type Json, isObject, text } from '../lib/json';
import { apiUrl } from '../lib/paths';
import { type Recommendation, normalizeRecommendation } from '../lib/recommendation';
import { type RankedModelRow } from './consoleState';
import { type ConsoleStore } from './consoleStore';
import { sessionGuard, setForSession } from './session';

// A privacy priority is decided by the stored preferences, never by the ask.
const SENT_PRIORITIES = new Set(['balanced', 'fast', 'cheap', 'accurate', 'local_first']);

const numberOrUndefined = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const idOf = (entry: Json) => text(entry.model_id) || text(entry.model);

export function readRecommendation(reply: Json | undefined): { result: Recommendation | null; rows: RankedModelRow[] } {
  if (!reply) return { result: null, rows: [] };
  if (Array.isArray(reply.models)) {
    const entries: Json[] = reply.models.filter(isObject);
    const rows = entries.map((e) => ({ provider: text(e.provider) || undefined, model: idOf(e), score: numberOrUndefined(e.score) }));
    if (entries.length === 0) return { result: null, rows };
    const top = entries[0];
    return {
      result: {
        recommended_model: idOf(top),
        reason: text(top.reason) || 'Top-ranked model based on your preferences',
        alternative_models: entries.slice(1).map(idOf),
        estimated_cost_cents: numberOrUndefined(top.estimated_cost_cents),
      },
      rows,
    };
  }
  const results: Json[] = Array.isArray(reply.results) ? reply.results.filter(isObject) : [];
  return {
    result: normalizeRecommendation(reply) ?? null,
    rows: results.map((e) => ({
      provider: text(e.provider) || text(e.Provider) || undefined,
      model: text(e.model) || text(e.Model),
      score: numberOrUndefined(e.score ?? e.Score),
    })),
  };
}

export const scoreText = (score: number | undefined): string => (score === undefined ? '-' : score.toFixed(3));
export const costText = (cents: number | undefined): string => `$${((cents ?? 0) / 100).toFixed(4)}`;

export async function testRecommendation(store: ConsoleStore): Promise<void> {
  const { user, playgroundPrompt: prompt, preferences } = store.get();
  if (!user) {
    store.set({ loadError: 'Please sign in first.' });
    return;
  }
  if (prompt.trim() === '') {
    window.alert('Enter a prompt first');
    return;
  }
  const current = sessionGuard(store);
  store.set({ loading: true, loadError: '', recommendation: null, rankedModels: [] });
  console.log('[testRecommendation] Requesting recommendation for:', prompt);
  try {
    const body: Json = { prompt, top_n: 5 };
    if (SENT_PRIORITIES.has(preferences.priority)) body.preference = preferences.priority;
    const reply = await fetchJson(apiUrl(['recommend']), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-User-ID': user.username },
      body: JSON.stringify(body),
    });
    const { result, rows } = readRecommendation(reply);
    setForSession(store, current, { recommendation: result, rankedModels: rows });
  } finally {
    setForSession(store, current, { loading: false });
  }
}
