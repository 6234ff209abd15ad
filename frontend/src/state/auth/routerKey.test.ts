import { beforeEach, describe, expect, it } from 'vitest';
import { AUTH_TOKEN_KEY, CLIENT_AUTH_TOKEN_KEY } from '../../lib/storage';
import { API, signedInStore } from '../../test/consoleFixture';
import { type FakeReply, captureConsole, headerOf, installFakeFetch } from '../../test/fakeFetch';
import { ensureRouterApiKey, syncRouterApiKey } from './routerKey';

const KEY = 'a'.repeat(64);
const NEW_KEY = 'b'.repeat(64);
const READ = `${API}/api/users/ann/api-key`;
const ROTATE = `${API}/api/users/ann/api-key/rotate`;

let lines: string[];
beforeEach(() => {
  lines = captureConsole();
});

describe('ensureRouterApiKey reads, and makes a key only when the user has none', () => {
  const rotated: FakeReply = { body: { api_key: NEW_KEY, expires_at: '2026-04-10T00:00:00Z', days_left: 30 } };
  it.each<[string, FakeReply, FakeReply | undefined, string | undefined, boolean]>([
    ['key held', { body: { api_key: KEY, days_left: 12, is_expired: false } }, undefined, KEY, false],
    ['2xx without a key', { body: {} }, rotated, NEW_KEY, true],
    ['404, no key stored', { status: 404, body: { error: 'API key not set for this user' } }, rotated, NEW_KEY, true],
    ['404 of another kind', { status: 404, body: { error: 'Not found' } }, rotated, undefined, false],
    ['500 read failure', { status: 500, body: { error: 'failed to retrieve API key' } }, rotated, undefined, false],
    ['refused bearer', { status: 401, body: { error: 'Invalid API key' } }, rotated, undefined, false],
    ['another user', { status: 403, body: { error: 'access denied' } }, rotated, undefined, false],
    ['backend down', { fail: true }, rotated, undefined, false],
    ['rotation refused', { status: 404, body: { error: 'API key not set for this user' } }, { status: 500, body: {} }, undefined, true],
    ['rotation without a key', { body: { api_key: '' } }, { body: {} }, undefined, true],
  ])('%s', async (_name, read, rotate, expected, rotates) => {
    const store = signedInStore();
    const { calls } = installFakeFetch((url) => (url === READ ? read : url === ROTATE ? rotate : undefined));
    expect(await ensureRouterApiKey(store)).toBe(expected);
    expect(calls.some((c) => c.url === ROTATE)).toBe(rotates);
    expect(store.get().clientAuthToken).toBe(expected ?? '');
    expect(localStorage.getItem(AUTH_TOKEN_KEY)).toBe(expected ?? null);
    expect(localStorage.getItem(CLIENT_AUTH_TOKEN_KEY)).toBe(expected ?? null);
    expect(lines.join('\n')).not.toContain(KEY);
    expect(lines.join('\n')).not.toContain(NEW_KEY);
  });

  it('takes the validity of a made key and marks it unexpired', async () => {
    const store = signedInStore();
    store.set({ apiKeyExpired: true });
    installFakeFetch((url) =>
      url === READ ? { body: {} } : { body: { api_key: NEW_KEY, expires_at: '2026-04-10T00:00:00Z', days_left: 30 } },
    );
    await ensureRouterApiKey(store);
    expect(store.get()).toMatchObject({ apiKeyExpiresAt: '2026-04-10T00:00:00Z', apiKeyDaysLeft: 30, apiKeyExpired: false });
  });

  it('sends the stored bearer and logs the verification', async () => {
    localStorage.setItem(AUTH_TOKEN_KEY, 'eyJcloud');
    const store = signedInStore();
    const { calls } = installFakeFetch(() => ({ body: { api_key: KEY } }));
    await ensureRouterApiKey(store);
    expect(headerOf(calls[0], 'Authorization')).toBe('Bearer eyJcloud');
    expect(lines).toContain('[ensureRouterApiKey] Saved to localStorage, verifying: confirmed');
  });
});

describe('syncRouterApiKey never makes a key', () => {
  it.each([
    ['memory holds a cloud token: memory keeps it, storage moves to the key', 'eyJcloud', 'eyJcloud'],
    ['memory empty: the key becomes the bearer', '', KEY],
  ])('%s', async (_name, memory, expectedMemory) => {
    const store = signedInStore();
    store.set({ authToken: memory });
    installFakeFetch(() => ({ body: { api_key: KEY, expires_at: '2026-04-01T00:00:00Z', days_left: 3, is_expired: false } }));
    await syncRouterApiKey(store);
    expect(store.get()).toMatchObject({ authToken: expectedMemory, clientAuthToken: KEY, apiKeyDaysLeft: 3 });
    expect(localStorage.getItem(AUTH_TOKEN_KEY)).toBe(KEY);
  });

  it.each([
    ['404', { status: 404, body: { error: 'API key not set for this user' } }],
    ['backend down', { fail: true }],
  ])('%s: nothing changes and nothing is rotated', async (_name, reply) => {
    const store = signedInStore();
    const { calls } = installFakeFetch(() => reply);
    await syncRouterApiKey(store);
    expect(calls.map((c) => c.url)).toEqual([READ]);
    expect(store.get().clientAuthToken).toBe('');
  });
});
