import { recordList } from '../lib/decode';
import { fetchResult } from '../lib/fetchJson';
import { type Json } from '../lib/json';
import { interactionCostCents } from '../lib/money';
import { isFreeModel, isLocalModel } from '../lib/models';
import { apiUrl } from '../lib/paths';
import { type InteractionEntry } from './consoleState';
import { type ConsoleStore } from './consoleStore';
import { sessionGuard, setForSession } from './session';

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// The backend's record keys are the field names in upper camel case.
export function toInteractionEntry(r: Json): InteractionEntry {
  return {
    id: num(r.ID),
    user_id: str(r.UserID),
    model_id: str(r.ModelID),
    provider: str(r.Provider),
    prompt_text: str(r.PromptText),
    output_text: str(r.OutputText),
    prompt_category: str(r.PromptCategory),
    prompt_complexity_score: num(r.PromptComplexityScore),
    estimated_tokens: num(r.EstimatedTokens),
    actual_output_tokens: num(r.ActualOutputTokens),
    timestamp: str(r.Timestamp),
    latency_ms: num(r.LatencyMs),
    estimated_cost_cents: num(r.EstimatedCostCents),
    actual_cost_cents: num(r.ActualCostCents),
    satisfaction_rating: typeof r.SatisfactionRating === 'number' ? r.SatisfactionRating : null,
    success_flag: r.SuccessFlag === true,
    error_message: str(r.ErrorMessage),
    session_id: str(r.SessionID),
    request_id: str(r.RequestID),
    created_at: str(r.CreatedAt),
  };
}

export function costLabel(entry: Pick<InteractionEntry, 'model_id' | 'provider'>): { label: string; badge: string } {
  if (isLocalModel(entry.model_id, entry.provider)) return { label: 'Saved (local)', badge: 'Local' };
  if (isFreeModel(entry.model_id)) return { label: 'Saved (free)', badge: 'Free' };
  return { label: 'Cost', badge: 'Actual' };
}

export const dollars = (cents: number): string => `$${(cents / 100).toFixed(4)}`;

export interface HistorySummary {
  total: number;
  successRate: string;
  avgLatency: string;
  totalCost: string;
}

export function historySummary(entries: InteractionEntry[]): HistorySummary {
  const n = entries.length;
  const ok = entries.filter((e) => e.success_flag).length;
  const latency = n === 0 ? 0 : entries.reduce((sum, e) => sum + e.latency_ms, 0) / n;
  const cost = entries.reduce((sum, e) => sum + interactionCostCents(e), 0);
  return {
    total: n,
    successRate: `${(n === 0 ? 0 : (ok / n) * 100).toFixed(1)}%`,
    avgLatency: `${Math.round(latency)}ms`,
    totalCost: dollars(cost),
  };
}

// Reads the user's history into the history tab's list. A failed read keeps
// the list that was there and says why; the reason is also returned, so that
// a caller who needs the list can tell "none yet" from "could not be read".
export async function loadUserInteractions(store: ConsoleStore): Promise<string> {
  const user = store.get().user;
  if (!user) return 'Please sign in first.';
  const current = sessionGuard(store);
  store.set({ loading: true, loadError: '' });
  try {
    console.log('[loadUserInteractions] Fetching interactions for:', user.username);
    const reply = await fetchResult(apiUrl(['users', user.username, 'interactions'], { limit: 1000 }));
    if (!reply.ok) {
      console.log('[loadUserInteractions] Failed:', reply.error);
      setForSession(store, current, { historyError: `Could not load the interaction history: ${reply.error}` });
      return reply.error;
    }
    const list = recordList(reply.body?.interactions, 'interactions', ['ModelID', 'Provider', 'PromptText', 'OutputText']);
    // The list itself is the user's data; the log says only how much came.
    console.log('[loadUserInteractions] Response:', `${list.length} interactions`);
    setForSession(store, current, { historyInteractions: list.map(toInteractionEntry), historyError: '' });
    return '';
  } finally {
    setForSession(store, current, { loading: false });
  }
}

export async function rateInteraction(store: ConsoleStore, requestId: string, rating: number): Promise<void> {
  const user = store.get().user;
  if (!user) return;
  const current = sessionGuard(store);
  const reply = await fetchResult(apiUrl(['users', user.username, 'interactions', requestId, 'rating']), {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ rating }),
  });
  await loadUserInteractions(store);
  if (!reply.ok) setForSession(store, current, { historyError: `Could not save the rating: ${reply.error}` });
}
