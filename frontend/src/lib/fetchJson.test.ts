import { beforeEach, describe, expect, it, vi } from 'vitest';
import { captureConsole, headerOf, installFakeFetch } from '../test/fakeFetch';
import { fetchJson, fetchResult, setMemoryAuthTokenSource } from './fetchJson';
import { AUTH_TOKEN_KEY } from './storage';

const LOCAL = 'http://localhost:4242';
const CLOUD = 'https://cloud.example.test';

let lines: string[];
beforeEach(() => {
  lines = captureConsole();
  setMemoryAuthTokenSource(() => '');
});

describe('fetchJson time limits', () => {
  it.each([
    ['local-runtime route, slow', `${LOCAL}/api/ollama/models`, 6000, undefined],
    ['local-runtime route, in time', `${LOCAL}/api/ollama/models`, 4900, { ok: 1 }],
    ['other route, slow but in its limit', `${LOCAL}/api/models`, 6000, { ok: 1 }],
    ['other route, past its limit', `${LOCAL}/api/models`, 10_500, undefined],
  ])('%s', async (_name, url, delayMs, expected) => {
    vi.useFakeTimers();
    installFakeFetch(() => ({ body: { ok: 1 }, delayMs }));
    const pending = fetchJson(url);
    await vi.advanceTimersByTimeAsync(11_000);
    expect(await pending).toEqual(expected);
  });

  it('does not limit the body read once the status has arrived', async () => {
    vi.useFakeTimers();
    installFakeFetch(() => ({ body: { models: [] }, delayMs: 100, bodyDelayMs: 20_000 }));
    const pending = fetchJson(`${LOCAL}/api/ollama/models`);
    await vi.advanceTimersByTimeAsync(21_000);
    expect(await pending).toEqual({ models: [] });
  });
});

describe('fetchJson bearer choice', () => {
  it.each([
    ['stored token wins over memory', 'stored-key', 'memory-key', '', `${LOCAL}/api/keys`, undefined, 'Bearer stored-key'],
    ['memory token when nothing stored', '', 'memory-key', '', `${LOCAL}/api/keys`, undefined, 'Bearer memory-key'],
    ['no token keeps the caller header', '', '', '', `${LOCAL}/api/keys`, 'Bearer caller', 'Bearer caller'],
    ['no token, no header', '', '', '', `${LOCAL}/api/keys`, undefined, null],
    ['chosen token replaces the caller header', 'stored-key', '', '', `${LOCAL}/api/keys`, 'Bearer caller', 'Bearer stored-key'],
    ['cloud address carries no local bearer', 'stored-key', 'memory-key', CLOUD, `${CLOUD}/api/v1/password/reset/request`, undefined, null],
    ['local address with a cloud configured', 'stored-key', '', CLOUD, `${LOCAL}/api/keys`, undefined, 'Bearer stored-key'],
    ['no cloud configured still sends the bearer', 'stored-key', '', '', `${LOCAL}/api/keys`, undefined, 'Bearer stored-key'],
  ])('%s', async (_name, stored, memory, cloud, url, callerAuth, expected) => {
    vi.stubEnv('VITE_CLOUD_API_BASE', cloud);
    if (stored) localStorage.setItem(AUTH_TOKEN_KEY, stored);
    setMemoryAuthTokenSource(() => memory);
    const { calls } = installFakeFetch(() => ({ body: {} }));
    await fetchJson(url, callerAuth ? { headers: { Authorization: callerAuth } } : {});
    expect(headerOf(calls[0], 'Authorization')).toBe(expected);
  });

  it('logs which token it holds, never the token itself', async () => {
    localStorage.setItem(AUTH_TOKEN_KEY, 'secret-router-key');
    setMemoryAuthTokenSource(() => 'secret-memory-key');
    installFakeFetch(() => ({ body: { api_key: 'secret-reply-key' } }));
    await fetchJson(`${LOCAL}/api/users/ann/api-key`);
    expect(lines).toContain('[fetchJson] authToken state: set, localStorage: set, using: yes');
    expect(lines).toContain(`[fetchJson] GET ${LOCAL}/api/users/ann/api-key -> 200`);
    expect(lines.join('\n')).not.toMatch(/secret/);
  });
});

describe('fetchJson failures yield nothing', () => {
  it.each([
    ['error status with a JSON body', { status: 404, body: { error: 'user not found' } }, '[fetchJson] Error response (404): {"error":"user not found"}'],
    ['2xx body that is not JSON', { status: 200, body: 'not json' }, '[fetchJson] Request failed:'],
    ['refused connection', { fail: true }, '[fetchJson] Request failed: Failed to fetch'],
  ])('%s', async (_name, reply, logged) => {
    installFakeFetch(() => reply);
    await expect(fetchJson(`${LOCAL}/api/users/ann`)).resolves.toBeUndefined();
    expect(lines.some((l) => l.startsWith(logged))).toBe(true);
  });

  it('passes method and body through and logs the method', async () => {
    const { calls } = installFakeFetch(() => ({ body: { done: true } }));
    const reply = await fetchJson(`${LOCAL}/api/keys`, { method: 'POST', body: '{"a":1}' });
    expect(reply).toEqual({ done: true });
    expect(calls[0].init.method).toBe('POST');
    expect(calls[0].init.body).toBe('{"a":1}');
    expect(lines).toContain(`[fetchJson] POST ${LOCAL}/api/keys -> 200`);
  });
});

describe('fetchResult says why a request failed', () => {
  it.each([
    ['refusal with a JSON error', { status: 400, body: { error: 'costs must be >= 0' } }, 'costs must be >= 0'],
    ['refusal with a JSON message', { status: 409, body: { message: 'already stored' } }, 'already stored'],
    ['refusal with a text body', { status: 500, body: 'database is locked' }, 'database is locked'],
    ['refusal with no body', { status: 503, body: '' }, 'status 503'],
    ['refusal with a JSON body that names no reason', { status: 500, body: {} }, 'status 500'],
    ['refused connection', { fail: true }, 'cannot reach the backend'],
    ['2xx body that is not JSON', { status: 200, body: 'not json' }, 'the backend answered with something that is not JSON'],
  ])('%s', async (_name, reply, error) => {
    installFakeFetch(() => reply);
    await expect(fetchResult(`${LOCAL}/api/keys`)).resolves.toEqual({ ok: false, error });
  });

  it('a 2xx reply is the body', async () => {
    installFakeFetch(() => ({ body: { providers: ['openai'] } }));
    await expect(fetchResult(`${LOCAL}/api/keys`)).resolves.toEqual({ ok: true, body: { providers: ['openai'] } });
  });
});
