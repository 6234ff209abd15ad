import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_API_BASE_URL, setApiBaseUrl } from '../lib/backend';
import { captureConsole, headerOf, installFakeFetch } from '../test/fakeFetch';

const FORWARD = `${DEFAULT_API_BASE_URL}/api/v1/logs/forward`;
let added: [string, EventListenerOrEventListenerObject][];
let initLogCollector: typeof import('./initLogCollector').initLogCollector;

// The request watch keeps the first fetch it saw for the page's life, so each
// test starts from freshly loaded modules over its own fake.

beforeEach(async () => {
  vi.resetModules();
  ({ initLogCollector } = await import('./initLogCollector'));
  captureConsole();
  localStorage.clear();
  setApiBaseUrl(DEFAULT_API_BASE_URL);
  // The page keeps its handlers for good; tests take theirs away again.
  added = [];
  const add = window.addEventListener.bind(window);
  vi.spyOn(window, 'addEventListener').mockImplementation((type: string, listener: EventListenerOrEventListenerObject) => {
    added.push([type, listener]);
    add(type, listener);
  });
});
afterEach(() => {
  window.__uninstallFetchInterceptor?.();
  for (const [type, listener] of added) window.removeEventListener(type, listener);
  delete window.LogCollector;
  delete window.LogError;
  delete window.__uninstallFetchInterceptor;
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('initLogCollector', () => {
  it('publishes the collector and LogError, then watches requests once the chunk has loaded', async () => {
    const { calls } = installFakeFetch((url) => (url === FORWARD ? { body: { status: 'forwarded' } } : { status: 404, body: { error: 'Not found' } }));
    const collector = initLogCollector('router-key-1');
    expect(window.LogCollector).toBe(collector);
    await vi.waitFor(() => expect(window.__uninstallFetchInterceptor).toBeTypeOf('function'));
    await window.fetch(`${DEFAULT_API_BASE_URL}/api/unknown`);
    await vi.waitFor(() => expect(calls.map((c) => c.url)).toContain(FORWARD));
    const post = calls.find((c) => c.url === FORWARD)!;
    expect(JSON.parse(String(post.init.body))).toMatchObject({
      error_message: `GET ${DEFAULT_API_BASE_URL}/api/unknown: Not found`,
      severity: 'error',
      status_code: 404,
    });
    expect(headerOf(post, 'Authorization')).toBe('Bearer router-key-1');
  });

  it('a later call only hands the existing collector the new key', () => {
    installFakeFetch(() => ({ body: {} }));
    const first = initLogCollector('old-key');
    const handlers = added.length;
    expect(initLogCollector('new-key')).toBe(first);
    expect(first.opts.apiKey).toBe('new-key');
    expect(added).toHaveLength(handlers);
  });

  it('LogError records a value that is neither an error nor a text as its JSON text', async () => {
    const { calls } = installFakeFetch(() => ({ body: {} }));
    initLogCollector('k');
    window.LogError!({ code: 7, detail: ['a'] }, { severity: 'warning' });
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    expect(JSON.parse(String(calls[0].init.body))).toMatchObject({ error_message: '{"code":7,"detail":["a"]}', severity: 'warning' });
  });

  it('a backend that is down yields one report of the refused post, not a stream of them', async () => {
    vi.useFakeTimers();
    const { calls } = installFakeFetch(() => ({ fail: true }));
    const collector = initLogCollector('k');
    await vi.waitFor(() => expect(window.__uninstallFetchInterceptor).toBeTypeOf('function'));
    window.history.replaceState(null, '', '/');
    window.LogError!(new Error('first failure'));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(collector.getBuffer().map((r) => [r.error_message, r.request_path, r.status_code])).toEqual([
      ['first failure', '/', undefined],
      ['Failed to fetch', FORWARD, 0],
    ]);
    expect(calls.length).toBeLessThan(10);
  });
});

describe('global handlers', () => {
  function started() {
    installFakeFetch(() => ({ status: 503 }));
    return initLogCollector('k');
  }

  it.each([
    ['an uncaught error', () => new ErrorEvent('error', { error: new RangeError('out of range'), message: 'ignored' }), 'out of range'],
    ['an event without an error object', () => new ErrorEvent('error', { message: 'Script error.' }), 'Script error.'],
    ['an event with neither', () => new ErrorEvent('error'), 'Unknown error'],
  ])('%s', (_name, event, message) => {
    const collector = started();
    window.history.replaceState(null, '', '/models');
    window.dispatchEvent(event());
    expect(collector.getBuffer().map((r) => [r.error_message, r.severity, r.request_path])).toEqual([[message, 'error', '/models']]);
  });

  it.each([
    ['an error reason', new TypeError('rejected'), 'rejected'],
    ['a text reason', 'just text', 'just text'],
    ['an object reason', { a: 1 }, '[object Object]'],
    ['no reason', undefined, 'undefined'],
  ])('an unhandled rejection with %s', (_name, reason, message) => {
    const collector = started();
    window.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason }));
    expect(collector.getBuffer().map((r) => r.error_message)).toEqual([message]);
  });
});
