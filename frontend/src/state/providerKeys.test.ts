import { beforeEach, describe, expect, it, vi } from 'vitest';
import { API, signedInStore } from '../test/consoleFixture';
import { type FakeReply, captureConsole, installFakeFetch } from '../test/fakeFetch';
import {
  keyCheckLine,
  modelFacts,
  providerModelsFor,
  providerOptions,
  saveEditedKey,
  saveProviderKey,
  startKeyEdit,
  validateProviderKey,
} from './providerKeys';

const VALIDATE = `${API}/api/validate-provider`;
const KEYS = `${API}/api/keys`;

beforeEach(() => {
  captureConsole();
});

// Every other request of the data load that follows a change answers empty.
function backend(routes: Record<string, FakeReply>) {
  return installFakeFetch((url, init) => routes[`${init.method ?? 'GET'} ${url}`] ?? { body: {} });
}

describe('the provider selector', () => {
  it('offers the thirteen fixed names without a catalogue, z-ai shown as Z.ai', () => {
    const options = providerOptions([]);
    expect(options).toHaveLength(13);
    expect(options.find((o) => o.value === 'z-ai')?.label).toBe('Z.ai');
  });
  it('offers exactly the catalogue names when there are some', () => {
    expect(providerOptions(['google', 'openai'])).toEqual([
      { value: 'google', label: 'google' },
      { value: 'openai', label: 'openai' },
    ]);
  });
});

describe('the key check line', () => {
  it.each([
    ['valid with latency', { is_valid: true, latency_ms: 182 }, '✓ Key is valid (182ms)'],
    ['valid with latency 0', { is_valid: true, latency_ms: 0 }, '✓ Key is valid'],
    ['refused with the provider text', { is_valid: false, error_message: 'bad key' }, '✗ Invalid key: bad key'],
    ['a backend error object', { error: 'unknown provider: ollama' } as object, '✗ Invalid key'],
  ])('%s', (_name, validation, line) => {
    expect(keyCheckLine(validation).text).toBe(line);
  });
});

describe('the models panel', () => {
  it('finds the catalogue list by a name that equals, contains or is contained in the key name', () => {
    const lists = { google: [{ model_id: 'gemini-2.5-flash' }], openai: [{ model_id: 'gpt-4o' }] };
    expect(providerModelsFor(lists, 'Google')).toEqual(lists.google);
    expect(providerModelsFor(lists, 'openai-compatible')).toEqual(lists.openai);
    expect(providerModelsFor(lists, 'groq')).toEqual([]);
  });

  it('gives the five facts, with n/a for what is missing or zero', () => {
    expect(
      modelFacts({ input_cost_per_1m: 0.3, output_cost_per_1m: 2.5, max_context_tokens: 0, median_output_tokens_per_second: 0 }),
    ).toEqual(['Input/1M: $0.3', 'Output/1M: $2.5', 'Max tokens: 0', 'Speed: n/a', 'First token: n/a']);
    expect(
      modelFacts({ max_context_tokens: 1048576, median_output_tokens_per_second: 211.6, median_time_to_first_token_seconds: 0.345 }),
    ).toEqual(['Input/1M: $n/a', 'Output/1M: $n/a', `Max tokens: ${(1048576).toLocaleString()}`, 'Speed: 212 tok/s', 'First token: 0.34s']);
  });
});

describe('checking a key', () => {
  it('sends the provider trimmed and lower-cased and the key trimmed, without a bearer', async () => {
    const store = signedInStore();
    store.set({ authToken: 'router-key-0123456789' });
    const { calls } = backend({ [`POST ${VALIDATE}`]: { body: { is_valid: true, latency_ms: 90 } } });
    await validateProviderKey(store, ' Google ', '  AIza-key  ');
    expect(JSON.parse(String(calls[0].init.body))).toEqual({ provider: 'google', api_key: 'AIza-key' });
    expect(new Headers(calls[0].init.headers).get('Authorization')).toBeNull();
    expect(store.get()).toMatchObject({ keyValidation: { is_valid: true, latency_ms: 90 }, keyValidating: false });
  });

  it.each<[string, FakeReply, object]>([
    ['a refusal keeps the reply whatever its status', { status: 400, body: { error: 'unknown provider: ollama' } }, { error: 'unknown provider: ollama' }],
    ['no reply', { fail: true }, { is_valid: false, error_message: 'Validation failed' }],
    ['a reply that is not JSON', { body: 'oops' }, { is_valid: false, error_message: 'Validation failed' }],
  ])('%s', async (_name, reply, validation) => {
    const store = signedInStore();
    backend({ [`POST ${VALIDATE}`]: reply });
    await validateProviderKey(store, 'ollama', 'k');
    expect(store.get().keyValidation).toEqual(validation);
    expect(store.get().keyValidating).toBe(false);
  });

  it('asks for a key before checking a blank one', async () => {
    const store = signedInStore();
    const { calls } = backend({});
    await validateProviderKey(store, 'openai', '   ');
    expect(calls).toHaveLength(0);
    expect(store.get().keyValidation).toEqual({ is_valid: false, error_message: 'Enter an API key first' });
  });
});

describe('storing a key', () => {
  it('alerts and sends nothing for a blank key', async () => {
    const store = signedInStore();
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const { calls } = backend({});
    store.set({ keyInput: '  ' });
    await saveProviderKey(store);
    expect(alert).toHaveBeenCalledWith('Enter an API key first');
    expect(calls).toHaveLength(0);
  });

  it('empties the field and reloads after a stored key', async () => {
    const store = signedInStore();
    const { calls } = backend({ [`POST ${KEYS}`]: { body: { status: 'success' } } });
    store.set({ keyProvider: 'Google', keyInput: ' AIza ' });
    await saveProviderKey(store);
    expect(JSON.parse(String(calls[0].init.body))).toEqual({ provider: 'google', api_key: 'AIza' });
    expect(store.get().keyInput).toBe('');
    expect(calls.some((c) => c.url.endsWith('/api/users/ann/stats'))).toBe(true);
  });
});

describe('replacing a key stores the new one before removing anything', () => {
  it.each<[string, string, FakeReply, string[]]>([
    ['a failed store sends no delete', 'google', { status: 500, body: {} }, ['POST']],
    ['a stored key under the same name needs no delete', 'google', { body: {} }, ['POST']],
    ['a listed name spelled otherwise is deleted after', 'Google', { body: {} }, ['POST', 'DELETE']],
  ])('%s', async (_name, listed, postReply, methods) => {
    const store = signedInStore();
    const { calls } = backend({ [`POST ${KEYS}`]: postReply });
    startKeyEdit(store, listed);
    store.set({ editKeyInput: ' new-key ' });
    await saveEditedKey(store, listed);
    const keyCalls = calls.filter((c) => c.url.startsWith(KEYS) && c.init.method !== undefined);
    expect(keyCalls.map((c) => c.init.method)).toEqual(methods);
    expect(JSON.parse(String(keyCalls[0].init.body))).toEqual({ provider: 'google', api_key: 'new-key' });
    if (methods.includes('DELETE')) expect(keyCalls[1].url).toBe(`${KEYS}/Google`);
    expect(store.get().editingKeyProvider).toBe(postReply.status === 500 ? listed : null);
  });
});
