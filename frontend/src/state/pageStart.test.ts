import { beforeEach, expect, it, vi } from 'vitest';
import { DEFAULT_API_BASE_URL, setApiBaseUrl } from '../lib/backend';
import { captureConsole, installFakeFetch } from '../test/fakeFetch';
import { createConsoleStore } from './consoleStore';
import { startPage } from './pageStart';

let lines: string[];
beforeEach(() => {
  lines = captureConsole();
  setApiBaseUrl(DEFAULT_API_BASE_URL);
});

it.each([
  ['providers listed', { body: { providers: ['anthropic', 'openai'] } }, ['anthropic', 'openai']],
  ['an empty catalogue answers null', { body: { providers: null } }, []],
  ['the backend is down', { fail: true }, []],
])('start-up provider list: %s', async (_name, reply, expected) => {
  window.__VELNORA__ = { shell: { open: vi.fn() }, cloudBaseUrl: '' };
  const { calls } = installFakeFetch((url) => (url.endsWith('port.json') ? { body: { port: 5001 } } : reply));
  const store = createConsoleStore();
  await startPage(store);
  expect(calls.map((c) => c.url)).toEqual(['velnora://localhost/__shell/port.json', 'http://127.0.0.1:5001/api/models/providers']);
  expect(lines).toContain('[Frontend] Local API initialized: http://127.0.0.1:5001');
  expect(store.get().availableProviders).toEqual(expected);
});
