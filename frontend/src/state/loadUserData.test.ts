import { beforeEach, describe, expect, it } from 'vitest';
import { API, signedInStore } from '../test/consoleFixture';
import { type FakeReply, captureConsole, installFakeFetch } from '../test/fakeFetch';
import { loadUserData } from './loadUserData';

const U = `${API}/api/users/ann`;
const INTERACTIONS = `${U}/interactions?limit=1000`;

let lines: string[];
beforeEach(() => {
  lines = captureConsole();
});

// Lets the replies that loadUserData does not wait for arrive too.
const settle = () => new Promise((r) => setTimeout(r, 0));

function serve(routes: Record<string, FakeReply | FakeReply[]>) {
  const served: Record<string, number> = {};
  return installFakeFetch((url) => {
    const r = routes[url];
    if (!Array.isArray(r)) return r;
    served[url] = (served[url] ?? 0) + 1;
    return r[served[url] - 1];
  });
}

describe('loadUserData merge rules', () => {
  it('no provider keys: empty provider maps and no per-provider request', async () => {
    const store = signedInStore();
    store.set({ providerModels: { old: [] }, providersWithKeys: ['old'] });
    const { calls } = serve({ [`${API}/api/keys`]: { body: { providers: [] } } });
    await loadUserData(store);
    expect(store.get()).toMatchObject({ providerModels: {}, providersWithKeys: [] });
    expect(calls.some((c) => c.url.includes('?provider='))).toBe(false);
    expect(lines.some((l) => l.endsWith('❌ Skipping provider models - no keys or empty'))).toBe(true);
  });

  it('two providers, only one answering: the map holds it alone, both are listed', async () => {
    const store = signedInStore();
    serve({
      [`${API}/api/keys`]: { body: { providers: ['openai', 'groq'] } },
      [`${API}/api/models?provider=groq`]: { body: { models: [{ model_id: 'groq/llama' }] } },
      [`${API}/api/models?provider=openai`]: { status: 500, body: { error: 'failed to get models' } },
    });
    await loadUserData(store);
    expect(store.get().providerModels).toEqual({ groq: [{ model_id: 'groq/llama' }] });
    expect(store.get().providersWithKeys).toEqual(['openai', 'groq']);
  });

  it.each([
    ['fails once, succeeds on the retry', [{ fail: true }, { body: { interactions: [{ ID: 2, CreatedAt: '2026-03-01T00:00:00Z', ActualCostCents: 3 }] } }], [2]],
    ['fails twice: the previous list stays', [{ fail: true }, { fail: true }], [1]],
  ])('interactions %s', async (_name, replies, ids) => {
    const store = signedInStore();
    store.set({ interactions: [{ ID: 1 }] });
    serve({ [INTERACTIONS]: replies as FakeReply[] });
    await loadUserData(store);
    expect(store.get().interactions.map((i) => i.ID)).toEqual(ids);
    expect(lines.some((l) => l.endsWith('🔄 Retried interactions fetch'))).toBe(true);
  });

  it('normalises interaction records to one form', async () => {
    const store = signedInStore();
    serve({ [INTERACTIONS]: { body: { interactions: [{ CreatedAt: '2026-03-01T00:00:00Z', ActualCostCents: 7 }] } } });
    await loadUserData(store);
    expect(store.get().interactions[0]).toMatchObject({ timestamp: '2026-03-01T00:00:00Z', actual_cost_cents: 7, estimated_cost_cents: 0 });
  });

  it.each([
    ['a new address', 'ann.new@example.com', 'ann.new@example.com'],
    ['the user name in other letters', 'ANN', 'ann@example.com'],
    ['no dot after the @', 'ann@example', 'ann@example.com'],
    ['blank', '  ', 'ann@example.com'],
  ])('account e-mail: %s', async (_name, email, expected) => {
    const store = signedInStore();
    serve({ [U]: { body: { username: 'ann', email } } });
    await loadUserData(store);
    expect(store.get().user?.email).toBe(expected);
  });

  it.each([
    ['rate-limit error cleared when calls remain', 1, 'Rate limit exceeded', 'idle'],
    ['quota wording cleared too', 2, 'You have reached the maximum of 5 update requests per day', 'idle'],
    ['kept when none remain', 0, 'Rate limit exceeded', 'error'],
    ['another error is kept', 3, 'cloud api key invalid', 'error'],
  ])('update status: %s', async (_name, remaining, message, status) => {
    const store = signedInStore();
    store.set({ modelUpdateStatus: 'error', modelUpdateMessage: message });
    serve({
      [`${U}/model-update-status`]: {
        body: { remaining_calls: remaining, reset_time: '2026-03-02T00:00:00Z', last_model_update_at: '', model_update_interval_days: 7 },
      },
      [`${U}/preferences`]: { body: { priority: 'fast', model_update_interval_days: 30 } },
    });
    await loadUserData(store);
    expect(store.get()).toMatchObject({ remainingUpdateCalls: remaining, modelUpdateStatus: status, updateResetTime: '2026-03-02T00:00:00Z', lastModelUpdateAt: '' });
    expect(store.get().preferences).toEqual({ priority: 'fast', model_update_interval_days: 7 });
  });

  it('preferences replace the record whole; only non-empty privacy values reach the form', async () => {
    const store = signedInStore();
    serve({
      [`${U}/preferences`]: { body: { priority: 'privacy', privacy_vector_db_index: 'idx', privacy_routing_target: '', privacy_vector_db_api_key: 'pc-secret' } },
    });
    await loadUserData(store);
    expect(store.get().preferences).toEqual({ priority: 'privacy', privacy_vector_db_index: 'idx', privacy_routing_target: '', privacy_vector_db_api_key: 'pc-secret' });
    expect(store.get().privacyForm).toMatchObject({ privacy_vector_db_index: 'idx', privacy_routing_target: 'local' });
    expect(lines.join('\n')).not.toContain('pc-secret');
  });

  it('a failed stats request empties the stats; other failed requests keep their state', async () => {
    const store = signedInStore();
    store.set({ stats: [{ model_id: 'x' }], localModels: [{ model_id: 'l' }], apiKeys: ['openai'] });
    serve({});
    await loadUserData(store);
    expect(store.get()).toMatchObject({ stats: [], localModels: [{ model_id: 'l' }], apiKeys: ['openai'], loading: false, loadError: '' });
  });

  it('fills the rest, popular model and local runtime list included, with the stats under models', async () => {
    const store = signedInStore();
    serve({
      [`${U}/stats`]: { body: { models: [{ model_id: 'a/b', request_count: 2 }] } },
      [`${U}/local-models`]: { body: { models: [{ model_id: 'local/x' }] } },
      [`${U}/custom-models`]: { body: { models: null } },
      [`${API}/api/models`]: { body: { models: [{ model_id: 'a/b' }] } },
      [`${API}/api/models/popular`]: { body: { model_id: 'openai/gpt-4o', name: 'GPT-4o' } },
      [`${API}/api/ollama/models`]: { body: { models: [{ name: 'phi3' }] } },
    });
    await loadUserData(store);
    await settle();
    expect(store.get()).toMatchObject({
      stats: [{ model_id: 'a/b', request_count: 2 }],
      localModels: [{ model_id: 'local/x' }],
      customModels: [],
      availableModels: [{ model_id: 'a/b' }],
      popularModel: { name: 'GPT-4o' },
      ollamaModels: [{ name: 'phi3' }],
    });
    expect(lines.some((l) => /^\[loadUserData-[a-z0-9]+\] 🔵 STARTED for user: ann$/.test(l))).toBe(true);
    expect(lines.some((l) => l.endsWith('🟢 COMPLETED SUCCESSFULLY'))).toBe(true);
  });

  it('without a signed-in user sends nothing', async () => {
    const store = signedInStore();
    store.set({ user: null });
    const { calls } = serve({});
    await loadUserData(store);
    expect(calls).toEqual([]);
  });
});
