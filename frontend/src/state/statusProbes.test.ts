import { beforeEach, describe, expect, it, vi } from 'vitest';
import { API, signedInStore } from '../test/consoleFixture';
import { type FakeReply, captureConsole, headerOf, installFakeFetch } from '../test/fakeFetch';
import { checkBackendHealth, checkLocalRuntimes, startStatusPoll } from './statusProbes';

let lines: string[];
beforeEach(() => {
  lines = captureConsole();
  localStorage.setItem('velnoraAuthToken', 'k'.repeat(64));
});

describe('checkBackendHealth', () => {
  it.each<[string, FakeReply, string, string | undefined]>([
    ['2xx', { body: { status: 'ok' } }, 'ok', undefined],
    ['503', { status: 503, body: {} }, 'down', undefined],
    ['backend stopped', { fail: true }, 'down', 'Health check failed Failed to fetch'],
  ])('%s', async (_name, reply, health, logged) => {
    const store = signedInStore();
    const { calls } = installFakeFetch(() => reply);
    await checkBackendHealth(store);
    expect(store.get().backendHealth).toBe(health);
    expect(store.get().lastHealthCheck).not.toBe('');
    expect(calls[0].url).toBe(`${API}/health`);
    expect(calls[0].init.cache).toBe('no-store');
    expect(headerOf(calls[0], 'Authorization')).toBeNull();
    if (logged) expect(lines).toContain(logged);
  });
});

describe('checkLocalRuntimes', () => {
  it.each<[string, FakeReply, FakeReply, object]>([
    [
      'counts from the reply',
      { body: { status: 'available', ollama_installed: false } },
      { body: { models: [{ name: 'a' }], ollama_count: 4, llama_cpp_count: 1 } },
      { localRuntimeState: 'available', localRuntimeStatusWord: 'available', ollamaCount: 4, llamaCppCount: 1 },
    ],
    [
      'counts from the items, no source counting as Ollama',
      { body: { status: 'unavailable', ollama_installed: true } },
      { body: { models: [{ name: 'a' }, { name: 'b', source: 'ollama' }, { name: 'c', source: 'llama_cpp' }] } },
      { localRuntimeState: 'available', ollamaCount: 2, llamaCppCount: 1 },
    ],
    [
      'status refused, models unreachable',
      { status: 500, body: {} },
      { fail: true },
      { localRuntimeState: 'unavailable', localRuntimeStatusWord: 'unreachable', ollamaCount: null, llamaCppCount: null },
    ],
    [
      'models list not a list',
      { body: { status: 'unavailable', ollama_installed: false } },
      { body: { models: null } },
      { localRuntimeState: 'unavailable', ollamaModels: [], ollamaCount: 0, llamaCppCount: 0 },
    ],
  ])('%s', async (_name, status, models, expected) => {
    const store = signedInStore();
    const { calls } = installFakeFetch((url) => (url.endsWith('/api/ollama/status') ? status : models));
    await checkLocalRuntimes(store);
    expect(store.get()).toMatchObject(expected);
    expect(calls.map((c) => c.url)).toEqual([`${API}/api/ollama/status`, `${API}/api/ollama/models`]);
  });

  it('an error status on the model list keeps the shown list', async () => {
    const store = signedInStore();
    store.set({ ollamaModels: [{ name: 'kept' }], ollamaCount: 1 });
    installFakeFetch((url) => (url.endsWith('/status') ? { body: { status: 'available' } } : { status: 500, body: {} }));
    await checkLocalRuntimes(store);
    expect(store.get()).toMatchObject({ ollamaModels: [{ name: 'kept' }], ollamaCount: null, llamaCppCount: null });
  });
});

it('the status poll runs both probes at once, then every hour until cancelled', async () => {
  vi.useFakeTimers();
  const { calls } = installFakeFetch(() => ({ body: {} }));
  const cancel = startStatusPoll(signedInStore());
  await vi.advanceTimersByTimeAsync(1);
  const health = () => calls.filter((c) => c.url.endsWith('/health')).length;
  expect(health()).toBe(1);
  await vi.advanceTimersByTimeAsync(3_600_000);
  expect(health()).toBe(2);
  cancel();
  await vi.advanceTimersByTimeAsync(7_200_000);
  expect(health()).toBe(2);
});
