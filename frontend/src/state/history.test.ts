import { beforeEach, describe, expect, it } from 'vitest';
import { interactionCostCents } from '../lib/money';
import { API, signedInStore } from '../test/consoleFixture';
import { captureConsole, installFakeFetch } from '../test/fakeFetch';
import { type InteractionEntry } from './consoleState';
import { costLabel, dollars, historySummary, loadUserInteractions, rateInteraction, toInteractionEntry } from './history';

const record = (over: object = {}) => ({
  ID: 7,
  UserID: 'ann',
  ModelID: 'google/gemini-2.5-flash',
  Provider: 'google',
  PromptCategory: 'coding',
  PromptComplexityScore: 0.42,
  EstimatedTokens: 12,
  ActualOutputTokens: 34,
  Timestamp: '2026-12-01T10:00:00Z',
  LatencyMs: 100,
  EstimatedCostCents: 12.5,
  ActualCostCents: 0,
  SatisfactionRating: null,
  SuccessFlag: true,
  ErrorMessage: '',
  SessionID: 'sess',
  RequestID: 'req-0123456789abcdef',
  CreatedAt: '2026-12-01T10:00:00Z',
  prompt_text: 'never read',
  Extra: 'dropped',
  ...over,
});

const entry = (over: Partial<InteractionEntry> = {}): InteractionEntry => ({ ...toInteractionEntry(record()), ...over });

beforeEach(() => {
  captureConsole();
});

describe('entries', () => {
  it('maps the backend keys one to one and drops the rest', () => {
    const e = toInteractionEntry(record());
    expect(e).toMatchObject({ id: 7, model_id: 'google/gemini-2.5-flash', satisfaction_rating: null, request_id: 'req-0123456789abcdef', prompt_text: '' });
    expect('Extra' in e).toBe(false);
  });

  it.each([
    ['an estimate when nothing was charged', { actual_cost_cents: 0, estimated_cost_cents: 12.5 }, '$0.1250'],
    ['the actual charge', { actual_cost_cents: 40, estimated_cost_cents: 12.5 }, '$0.4000'],
  ])('cost: %s', (_name, over, shown) => {
    expect(dollars(interactionCostCents(entry(over)))).toBe(shown);
  });

  it.each([
    ['local by model id', 'LOCAL/llama3:8b', 'ollama', 'Saved (local)', 'Local'],
    ['local by provider', 'llama3:8b', '  Local ', 'Saved (local)', 'Local'],
    ['free', 'openrouter/meta-llama/llama-3.3-70b:free', 'openrouter', 'Saved (free)', 'Free'],
    ['local and free', 'local/model-free', 'local', 'Saved (local)', 'Local'],
    ['other', 'openai/gpt-4o', 'openai', 'Cost', 'Actual'],
  ])('label: %s', (_name, model_id, provider, label, badge) => {
    expect(costLabel({ model_id, provider })).toEqual({ label, badge });
  });

  it('sums up: two of three succeeded, latencies 100, 201 and 152', () => {
    const s = historySummary([entry({ latency_ms: 100 }), entry({ latency_ms: 201 }), entry({ latency_ms: 152, success_flag: false })]);
    expect(s).toEqual({ total: 3, successRate: '66.7%', avgLatency: '151ms', totalCost: '$0.3750' });
  });
});

describe('loading and rating', () => {
  const LIST = `${API}/api/users/ann/interactions?limit=1000`;
  it.each([
    ['an empty list', { body: { interactions: [] } }, 0, ''],
    ['two records', { body: { interactions: [record(), record({ ID: 8 })] } }, 2, ''],
    // A failed read is not an empty history: the list stays and the reason shows.
    ['no reply', { fail: true }, 1, 'Could not load the interaction history: cannot reach the backend'],
    ['a refusal', { status: 500, body: { error: 'failed to retrieve interactions' } }, 1, 'Could not load the interaction history: failed to retrieve interactions'],
  ])('%s', async (_name, reply, count, error) => {
    const store = signedInStore();
    store.set({ historyInteractions: [entry()], historyError: 'an earlier failure' });
    installFakeFetch((url) => (url === LIST ? reply : undefined));
    await loadUserInteractions(store);
    expect(store.get().historyInteractions).toHaveLength(count);
    expect(store.get().historyError).toBe(error);
    expect(store.get().loading).toBe(false);
  });

  it('a refused rating says why beside the list', async () => {
    const store = signedInStore();
    installFakeFetch((url, init) =>
      init.method === 'PUT' ? { status: 404, body: { error: 'interaction not found' } } : url === LIST ? { body: { interactions: [record()] } } : undefined,
    );
    await rateInteraction(store, 'req-1', 4);
    expect(store.get().historyError).toBe('Could not save the rating: interaction not found');
  });

  it('sends the rating on the encoded request id and reloads whatever the outcome', async () => {
    const store = signedInStore();
    const { calls } = installFakeFetch((url, init) =>
      init.method === 'PUT' ? { status: 404, body: { error: 'interaction not found' } } : url === LIST ? { body: { interactions: [record({ SatisfactionRating: 4 })] } } : undefined,
    );
    await rateInteraction(store, 'req/1?x', 4);
    expect(calls[0].url).toBe(`${API}/api/users/ann/interactions/req%2F1%3Fx/rating`);
    expect(JSON.parse(String(calls[0].init.body))).toEqual({ rating: 4 });
    expect(store.get().historyInteractions[0].satisfaction_rating).toBe(4);
  });
});
