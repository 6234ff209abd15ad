import { beforeEach, describe, expect, it, vi } from 'vitest';
import { API, signedInStore } from '../test/consoleFixture';
import { type FakeReply, captureConsole, headerOf, installFakeFetch } from '../test/fakeFetch';
import { CLOUD_JWT_KEY } from '../lib/storage';
import { initialConsoleState } from './consoleState';
import {
  customModelChoices,
  editCustomForm,
  knownProvidersWithData,
  parsePrice,
  saveCustomModel,
  selectCustomProvider,
  validateCustomModel,
} from './customModels';
import { groupRuntimeModels, runtimeDetail } from './localModels';
import { remainingFrom, requestModelUpdate, updateButtonTooltip } from './modelUpdate';
import { saveUpdateInterval } from './preferencesSave';

beforeEach(() => {
  captureConsole();
  localStorage.clear();
});

function backend(routes: Record<string, FakeReply>) {
  return installFakeFetch((url, init) => routes[`${init.method ?? 'GET'} ${url}`] ?? { body: {} });
}

describe('runtime groups', () => {
  it('groups by source and running flag; llama.cpp shows its id for a size', () => {
    const models = [
      { name: 'llama3:8b', running: true, size: '4.7 GB' },
      { name: 'qwen2.5:7b', size: '4.4 GB' },
      { name: 'phi3', running: false, source: 'ollama' },
      { name: 'gguf-model', id: 'model.gguf', source: 'llama_cpp' },
    ];
    const g = groupRuntimeModels(models);
    expect(g.runningOllama.map((m) => m.name)).toEqual(['llama3:8b']);
    expect(g.installedOllama.map((m) => m.name)).toEqual(['qwen2.5:7b', 'phi3']);
    expect(g.llamaCpp.map((m) => m.name)).toEqual(['gguf-model']);
    expect(g.llamaCpp.map(runtimeDetail)).toEqual(['model.gguf']);
    expect(runtimeDetail({ source: 'llama_cpp' })).toBe('Source: llama.cpp');
    expect(runtimeDetail({ name: 'x' })).toBe('Size unknown');
  });
});

describe('custom endpoint providers and models', () => {
  const base = initialConsoleState();
  it('offers known providers that some data names, in the known order, without repeats', () => {
    expect(knownProvidersWithData({ ...base, availableProviders: ['openai', 'Groq', 'zai'], providerModels: { 'z-ai': [] }, providersWithKeys: ['groq', 'deepseek'] })).toEqual([
      'deepseek',
      'z-ai',
      'zai',
      'groq',
    ]);
    expect(knownProvidersWithData({ ...base, availableProviders: ['openai', 'google'], providerModels: {}, providersWithKeys: [] })).toEqual([]);
  });

  it('lists a provider with a stored key at once and asks for another only once', async () => {
    const store = signedInStore();
    store.set({ providerModels: { groq: [{ model_id: 'llama-3.3-70b-versatile' }] } });
    const { calls } = backend({ [`GET ${API}/api/models?provider=deepseek`]: { body: { models: [{ model_id: 'deepseek-chat' }] } } });
    await selectCustomProvider(store, ' Groq ');
    expect(calls).toHaveLength(0);
    expect(customModelChoices(store.get())).toEqual([{ model_id: 'llama-3.3-70b-versatile' }]);
    await selectCustomProvider(store, 'deepseek');
    await selectCustomProvider(store, 'groq');
    await selectCustomProvider(store, 'deepseek');
    expect(calls.map((c) => c.url)).toEqual([`${API}/api/models?provider=deepseek`]);
    expect(customModelChoices(store.get())).toEqual([{ model_id: 'deepseek-chat' }]);
  });

  it('remembers a provider without models as empty and names it', async () => {
    const store = signedInStore();
    backend({});
    await selectCustomProvider(store, 'cerebras');
    expect(store.get().customProviderModels.cerebras).toEqual([]);
    expect(store.get().customFormError).toBe('No models found for Cerebras.');
  });
});

describe('custom endpoint form', () => {
  it.each([
    ['', 0],
    ['  ', 0],
    ['1e3', 1000],
    ['0.25', 0.25],
    ['abc', NaN],
    ['12abc', NaN],
  ])('price %j', (text, value) => {
    expect(parsePrice(text)).toBe(value);
  });

  async function probed(reply: FakeReply) {
    const store = signedInStore();
    const routes = { [`POST ${API}/api/users/ann/custom-models/validate`]: reply, [`POST ${API}/api/users/ann/custom-models`]: { body: { id: 1 } } };
    const fake = backend(routes);
    await selectCustomProvider(store, 'groq');
    store.set({ providerModels: { groq: [{ model_id: 'm' }] } });
    editCustomForm(store, 'base_url', 'http://127.0.0.1:9000/v1');
    editCustomForm(store, 'model_name', 'm');
    await validateCustomModel(store);
    return { store, ...fake };
  }

  it('a valid probe allows the save; a price edit keeps it, an address edit drops it', async () => {
    const { store } = await probed({ body: { is_valid: true, latency_ms: 120 } });
    expect(store.get().customValidation?.is_valid).toBe(true);
    editCustomForm(store, 'input_cost_per_1m', '2');
    expect(store.get().customValidation?.is_valid).toBe(true);
    editCustomForm(store, 'base_url', 'http://127.0.0.1:9001/v1');
    expect(store.get().customValidation).toBeNull();
    expect(store.get().customLatencyMs).toBeNull();
  });

  it('a refused probe request reads "Validation failed"', async () => {
    const { store } = await probed({ status: 400, body: { error: 'invalid base url' } });
    expect(store.get().customValidation).toEqual({ is_valid: false, error_message: 'Validation failed' });
  });

  it.each([
    ['blank prices are 0', '', '', { input_cost_per_1m: 0, output_cost_per_1m: 0 }],
    ['1e3 is 1000', '1e3', '2', { input_cost_per_1m: 1000, output_cost_per_1m: 2 }],
  ])('%s', async (_name, input, output, sent) => {
    const { store, calls } = await probed({ body: { is_valid: true, latency_ms: 0 } });
    editCustomForm(store, 'input_cost_per_1m', input);
    editCustomForm(store, 'output_cost_per_1m', output);
    await saveCustomModel(store);
    const save = calls.find((c) => c.url === `${API}/api/users/ann/custom-models` && c.init.method === 'POST');
    expect(JSON.parse(String(save!.init.body))).toEqual({
      provider_type: 'openai',
      base_url: 'http://127.0.0.1:9000/v1',
      model_name: 'm',
      api_key: '',
      ...sent,
      last_validated_latency_ms: 0,
    });
    expect(store.get().customForm.base_url).toBe('');
  });

  it('a price that is not a number stops the save', async () => {
    const { store, calls } = await probed({ body: { is_valid: true, latency_ms: 5 } });
    editCustomForm(store, 'output_cost_per_1m', 'abc');
    await saveCustomModel(store);
    expect(store.get().customFormError).toBe('Input/Output cost must be a valid number.');
    expect(calls.some((c) => c.url.endsWith('/custom-models') && c.init.method === 'POST')).toBe(false);
  });
});

describe('requesting a catalogue update', () => {
  const UPDATE = `${API}/api/models/update`;
  it.each<[string, FakeReply, object]>([
    ['backend quota', { status: 429, body: { error: 'Rate limit exceeded', remaining_calls: 0, reset_time: '2027-01-01T00:00:00Z' } }, { modelUpdateMessage: 'Rate limit exceeded. You can request 5 updates per day.', remainingUpdateCalls: 0, updateResetTime: '2027-01-01T00:00:00Z' }],
    ['quota as text "0"', { status: 429, body: { remaining_calls: '0' } }, { remainingUpdateCalls: 0, updateResetTime: '' }],
    ['quota text not a number', { status: 429, body: { remaining_calls: 'soon' } }, { remainingUpdateCalls: 0 }],
    ['cloud limit keeps the count', { status: 429, body: { error: 'Cloud API rate limit exceeded' } }, { modelUpdateMessage: 'Cloud API rate limit exceeded. Please try again later.', remainingUpdateCalls: 3 }],
    ['401 whatever the body', { status: 401, body: { message: 'anything' } }, { modelUpdateMessage: 'Cloud API key invalid. Please sign in again to resync.' }],
    ['400 without JSON', { status: 400, body: 'not json' }, { modelUpdateMessage: 'Cloud API key not synced. Please sign in again.' }],
    ['503 with a message', { status: 503, body: { error: 'x', message: 'Cloud update service unavailable' } }, { modelUpdateMessage: 'Cloud update service unavailable' }],
    ['network failure', { fail: true }, { modelUpdateMessage: 'Failed to fetch' }],
  ])('%s', async (_name, reply, expected) => {
    const store = signedInStore();
    store.set({ remainingUpdateCalls: 3 });
    backend({ [`POST ${UPDATE}`]: reply });
    await requestModelUpdate(store);
    expect(store.get()).toMatchObject({ modelUpdateStatus: 'error', ...expected });
  });

  it('a 500 without a message names the status text', async () => {
    const store = signedInStore();
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => ({ status: 500, ok: false, statusText: 'Internal Server Error', json: async () => ({}) }) as unknown as Response),
    );
    await requestModelUpdate(store);
    expect(store.get().modelUpdateMessage).toBe('Update failed: Internal Server Error');
  });

  it('a success with 0 remaining shows 0 and reloads; cloud headers go only when set', async () => {
    const store = signedInStore();
    store.set({ authToken: 'router-key-0123456789', cloudPassword: '' });
    localStorage.setItem(CLOUD_JWT_KEY, 'eyJ.cloud.jwt');
    const { calls } = backend({ [`POST ${UPDATE}`]: { body: { models_updated: 12, remaining_calls: 0 } } });
    await requestModelUpdate(store);
    expect(store.get()).toMatchObject({ modelUpdateStatus: 'success', modelUpdateMessage: 'Models updated successfully! 12 models refreshed.', remainingUpdateCalls: 0 });
    const post = calls.find((c) => c.url === UPDATE)!;
    expect(headerOf(post, 'X-Cloud-JWT')).toBe('eyJ.cloud.jwt');
    expect(headerOf(post, 'X-Cloud-Password')).toBeNull();
    expect(JSON.parse(String(post.init.body))).toEqual({ user_id: 'ann' });
    await vi.waitFor(() => expect(calls.some((c) => c.url.endsWith('/api/users/ann/stats'))).toBe(true));
  });

  it.each([
    [0, '2027-01-01T10:00:00Z', 'Rate limit reached. Resets at 10:00'],
    [0, '', 'Rate limit reached. Resets at midnight UTC'],
    [2, '2027-01-01T10:00:00Z', 'Request model data update'],
  ])('tooltip at %i remaining', (remaining, reset, tooltip) => {
    expect(updateButtonTooltip(remaining, reset, (iso) => iso.slice(11, 16))).toBe(tooltip);
  });

  it.each([
    [3, 3],
    ['4 left', 4],
    ['none', 0],
    [null, 0],
  ])('remaining %j', (value, n) => {
    expect(remainingFrom(value)).toBe(n);
  });
});

describe('saving the update interval', () => {
  const PREFS = `${API}/api/users/ann/preferences`;
  it('waits for the user\'s own record, so it never resets what the view cannot show', async () => {
    const store = signedInStore();
    const { calls } = backend({});
    await saveUpdateInterval(store, 14);
    expect(calls).toHaveLength(0);
    expect(store.get().updateIntervalStatus).toBe('Preferences not loaded yet.');
  });

  it('sends the whole record with the privacy values and the new interval', async () => {
    vi.useFakeTimers();
    try {
      const store = signedInStore();
      store.set({
        preferencesLoaded: true,
        preferences: { priority: 'cheap', default_model_id: 'google/gemini-2.5-flash', disallowed_models: ['x'], model_update_interval_days: 30 },
      });
      store.set((s) => ({ privacyForm: { ...s.privacyForm, privacy_routing_model_id: 'llama3:8b' } }));
      const { calls } = backend({ [`PUT ${PREFS}`]: { body: { status: 'success' } } });
      await saveUpdateInterval(store, 14);
      const body = JSON.parse(String(calls[0].init.body));
      expect(body).toMatchObject({ priority: 'cheap', default_model_id: 'google/gemini-2.5-flash', disallowed_models: ['x'], model_update_interval_days: 14, privacy_routing_model_id: 'llama3:8b' });
      expect(Object.keys(body)).toHaveLength(4 + 12);
      expect(store.get().updateIntervalStatus).toBe('Auto-update interval saved.');
      vi.advanceTimersByTime(2_500);
      expect(store.get().updateIntervalStatus).toBe('');
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps the new value shown and says so when the save fails', async () => {
    const store = signedInStore();
    store.set({ preferencesLoaded: true });
    backend({ [`PUT ${PREFS}`]: { status: 500, body: { error: 'failed to save preferences' } } });
    await saveUpdateInterval(store, 60);
    expect(store.get().preferences.model_update_interval_days).toBe(60);
    expect(store.get().updateIntervalStatus).toBe('Failed to save auto-update interval: failed to save preferences');
  });
});
