import { type Mock, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeReply, installFakeFetch } from '../test/fakeFetch';
import './globals';
import { type ErrorContext } from './record';

const API = 'http://127.0.0.1:5001';
let logError: Mock<(failure: unknown, context?: ErrorContext) => void>;

// The interceptor keeps the first fetch it saw for the page's life, so each
// test loads it afresh over its own fake.
async function freshInterceptor(route: (url: string, init: RequestInit) => FakeReply | undefined) {
  const fake = installFakeFetch(route);
  vi.resetModules();
  const mod = await import('./fetchInterceptor');
  mod.installFetchInterceptor();
  return { ...fake, ...mod };
}

beforeEach(() => {
  logError = vi.fn();
  window.LogError = logError;
});
afterEach(() => {
  delete window.LogError;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('error replies', () => {
  it.each([
    ['404 with a JSON error', { status: 404, body: { error: 'Not found' } }, 'error', `GET ${API}/api/nope: Not found`],
    ['401 is a warning', { status: 401, statusText: 'Unauthorized', body: 'no' }, 'warning', `GET ${API}/api/nope failed with 401 Unauthorized`],
    ['403 is a warning', { status: 403, body: { error: 'access denied' } }, 'warning', `GET ${API}/api/nope: access denied`],
    ['500 without a JSON body', { status: 500, statusText: 'Internal Server Error', body: 'oops' }, 'error', `GET ${API}/api/nope failed with 500 Internal Server Error`],
    ['502 without a status text', { status: 502, body: 'x' }, 'error', `GET ${API}/api/nope failed with 502 Unknown error`],
    ['JSON message when no error', { status: 409, body: { message: 'busy' } }, 'error', `GET ${API}/api/nope: busy`],
    ['error false falls to message', { status: 400, body: { error: false, message: 'bad' } }, 'error', `GET ${API}/api/nope: bad`],
    ['error 0 and no message', { status: 400, statusText: 'Bad Request', body: { error: 0 } }, 'error', `GET ${API}/api/nope failed with 400 Bad Request`],
    ['JSON type, unreadable body', { status: 500, statusText: 'E', body: 'not json', headers: { 'content-type': 'application/json; charset=utf-8' } }, 'error', `GET ${API}/api/nope failed with 500 E`],
    ['error object under a JSON type without charset', { status: 429, body: { error: 'slow down', message: 'ignored' } }, 'error', `GET ${API}/api/nope: slow down`],
  ])('%s', async (_name, reply, severity, message) => {
    await freshInterceptor(() => reply);
    const res = await window.fetch(`${API}/api/nope`);
    expect(res.status).toBe(reply.status);
    expect(logError).toHaveBeenCalledOnce();
    const [failure, context] = logError.mock.calls[0];
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(message);
    expect(context).toEqual({ severity, service_name: 'marvetide-frontend', request_path: `${API}/api/nope`, status_code: reply.status });
  });

  it('leaves the reply unread for the caller', async () => {
    await freshInterceptor(() => ({ status: 404, body: { error: 'Not found' } }));
    const res = await window.fetch(`${API}/api/nope`);
    expect(await res.json()).toEqual({ error: 'Not found' });
  });

  it.each([
    ['method from the options', [`${API}/api/x`, { method: 'POST' }], `POST ${API}/api/x: gone`, `${API}/api/x`],
    ['a request object', [new Request(`${API}/api/y`, { method: 'DELETE' })], `DELETE ${API}/api/y: gone`, `${API}/api/y`],
    ['a URL object', [new URL(`${API}/api/z`)], `GET ${API}/api/z: gone`, `${API}/api/z`],
  ])('address and method: %s', async (_name, args, message, path) => {
    await freshInterceptor(() => ({ status: 410, body: { error: 'gone' } }));
    await (window.fetch as (...a: unknown[]) => Promise<Response>)(...args);
    expect((logError.mock.calls[0][0] as Error).message).toBe(message);
    expect(logError.mock.calls[0][1]?.request_path).toBe(path);
  });

  it.each([
    ['the log-forward route', `${API}/api/v1/logs/forward`],
    ['any /api/v1/logs address', `${API}/api/v1/logs`],
  ])('an error status on %s is not reported', async (_name, url) => {
    await freshInterceptor(() => ({ status: 500, body: { error: 'cloud log service returned 500' } }));
    await window.fetch(url, { method: 'POST' });
    expect(logError).not.toHaveBeenCalled();
  });

  it('a 2xx reply is not reported', async () => {
    await freshInterceptor(() => ({ body: { ok: true } }));
    await window.fetch(`${API}/api/models`);
    expect(logError).not.toHaveBeenCalled();
  });
});

describe('failures without a response', () => {
  it.each([
    ['an ordinary route', `${API}/api/models`],
    ['the log-forward route', `${API}/api/v1/logs/forward`],
  ])('on %s: reported with status 0 and thrown on', async (_name, url) => {
    await freshInterceptor(() => ({ fail: true }));
    await expect(window.fetch(url)).rejects.toThrow('Failed to fetch');
    expect(logError).toHaveBeenCalledWith(expect.objectContaining({ message: 'Failed to fetch' }), {
      severity: 'error',
      service_name: 'marvetide-frontend',
      request_path: url,
      status_code: 0,
    });
  });

  it('a thrown value that is not an error is reported as one and thrown on unchanged', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject('plain refusal')));
    vi.resetModules();
    (await import('./fetchInterceptor')).installFetchInterceptor();
    await expect(window.fetch(`${API}/api/models`)).rejects.toBe('plain refusal');
    expect((logError.mock.calls[0][0] as Error).message).toBe('plain refusal');
  });

  it('without LogError the failure still reaches the caller', async () => {
    delete window.LogError;
    await freshInterceptor(() => ({ fail: true }));
    await expect(window.fetch(`${API}/api/models`)).rejects.toThrow('Failed to fetch');
  });
});

describe('install and uninstall', () => {
  it('a second install keeps the first saved fetch, and uninstall puts it back', async () => {
    const { fake, installFetchInterceptor, uninstallFetchInterceptor } = await freshInterceptor(() => ({ status: 500 }));
    installFetchInterceptor();
    await window.fetch(`${API}/api/x`);
    expect(fake).toHaveBeenCalledOnce();
    expect(logError).toHaveBeenCalledOnce();
    uninstallFetchInterceptor();
    expect(window.fetch).toBe(fake);
  });

  it('does nothing on a page without fetch', async () => {
    vi.stubGlobal('fetch', undefined);
    vi.resetModules();
    const mod = await import('./fetchInterceptor');
    mod.installFetchInterceptor();
    expect(window.fetch).toBeUndefined();
    mod.uninstallFetchInterceptor();
    expect(window.fetch).toBeUndefined();
  });
});
