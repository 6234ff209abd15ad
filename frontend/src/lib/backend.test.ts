import { beforeEach, describe, expect, it, vi } from 'vitest';
import { captureConsole, installFakeFetch } from '../test/fakeFetch';
import { DEFAULT_API_BASE_URL, PORT_FILE_URL, detectBackend, getApiBaseUrl, setApiBaseUrl } from './backend';
import { apiUrl } from './paths';

let lines: string[];
beforeEach(() => {
  lines = captureConsole();
  setApiBaseUrl(DEFAULT_API_BASE_URL);
});

function insideShell() {
  window.__VELNORA__ = { shell: { open: vi.fn() }, cloudBaseUrl: '' };
}

describe('detectBackend inside the desktop program', () => {
  it.each([
    ['port 5001', { body: { port: 5001 } }, 'http://127.0.0.1:5001', '[Frontend] Detected backend running on port: 5001'],
    ['port as text', { body: { port: '5002' } }, 'http://127.0.0.1:5002', '[Frontend] Detected backend running on port: 5002'],
    ['port missing', { body: {} }, 'http://127.0.0.1:4242', '[Frontend] Detected backend running on port: 4242'],
    ['port zero', { body: { port: 0 } }, 'http://127.0.0.1:4242', '[Frontend] Detected backend running on port: 4242'],
    ['port not a number', { body: { port: '80/evil' } }, 'http://127.0.0.1:4242', '[Frontend] Detected backend running on port: 4242'],
    ['404', { status: 404, body: 'no file' }, DEFAULT_API_BASE_URL, undefined],
    ['unreadable body', { body: 'garbage' }, DEFAULT_API_BASE_URL, '[Frontend] Could not read port config, using default 4242'],
    ['fetch refused', { fail: true }, DEFAULT_API_BASE_URL, '[Frontend] Could not read port config, using default 4242'],
  ])('%s', async (_name, reply, base, logged) => {
    insideShell();
    const { calls } = installFakeFetch(() => reply);
    await detectBackend();
    expect(calls.map((c) => c.url)).toEqual([PORT_FILE_URL]);
    expect(getApiBaseUrl()).toBe(base);
    if (logged) expect(lines).toContain(logged);
    else expect(lines).toEqual([]);
  });

  it('makes every later request go to the detected port', async () => {
    insideShell();
    installFakeFetch(() => ({ body: { port: 5001 } }));
    await detectBackend();
    expect(apiUrl(['models'])).toBe('http://127.0.0.1:5001/api/models');
  });
});

it('an ordinary browser never reads the port file', async () => {
  const { calls } = installFakeFetch(() => ({ body: { port: 5001 } }));
  await detectBackend();
  expect(calls).toEqual([]);
  expect(getApiBaseUrl()).toBe('http://localhost:4242');
});
