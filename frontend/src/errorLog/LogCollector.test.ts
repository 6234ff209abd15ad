import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_API_BASE_URL, setApiBaseUrl } from '../lib/backend';
import { AUTH_TOKEN_KEY, CLIENT_AUTH_TOKEN_KEY, CLOUD_JWT_KEY, ERROR_LOG_KEY } from '../lib/storage';
import { type FakeReply, captureConsole, headerOf, installFakeFetch } from '../test/fakeFetch';
import { LogCollector, setCloudPasswordSource } from './LogCollector';
import { type ErrorLogRecord } from './record';

const FORWARD = `${DEFAULT_API_BASE_URL}/api/v1/logs/forward`;
const DAY = 86_400_000;
const flush = () => vi.advanceTimersByTimeAsync(0);

let lines: string[];
let reply: FakeReply;
let fake: ReturnType<typeof installFakeFetch>;

beforeEach(() => {
  vi.useFakeTimers({ now: Date.UTC(2026, 11, 15, 4, 0, 0) });
  lines = captureConsole();
  localStorage.clear();
  localStorage.setItem(AUTH_TOKEN_KEY, 'router-key-aaaaaaaaaaaa');
  setApiBaseUrl(DEFAULT_API_BASE_URL);
  setCloudPasswordSource(() => '');
  reply = { body: { status: 'forwarded' } };
  fake = installFakeFetch(() => reply);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function sentBodies() {
  return fake.calls.map((c) => JSON.parse(String(c.init.body)));
}

function storedRecord(ageMs: number, n: number): ErrorLogRecord {
  const firstSeen = Date.now() - ageMs;
  return {
    error_message: `stored ${n}`,
    severity: 'error',
    service_name: 'marvetide-frontend',
    timestamp: new Date(firstSeen).toISOString(),
    _hash: String(n),
    _firstSeen: firstSeen,
    _id: `err_${n}`,
  };
}

describe('de-duplication', () => {
  it.each([
    ['a repeat while the first is unsent', 503, 60_000, 1, 1],
    ['a repeat 10 minutes later, still unsent', 503, 600_000, 2, 2],
    ['a repeat after the first was delivered', 200, 1_000, 0, 2],
  ])('%s', async (_name, status, gapMs, buffered, posts) => {
    reply = { status, body: {} };
    const collector = new LogCollector();
    collector.logError(new Error('same failure'));
    await flush();
    vi.setSystemTime(Date.now() + gapMs);
    collector.logError(new Error('same failure'));
    await flush();
    expect(collector.getBuffer()).toHaveLength(buffered);
    expect(fake.calls).toHaveLength(posts);
  });

  it('a different path is a different failure', async () => {
    reply = { status: 503 };
    const collector = new LogCollector();
    collector.logError('x', { request_path: '/a' });
    collector.logError('x', { request_path: '/b' });
    await flush();
    expect(collector.getBuffer()).toHaveLength(2);
  });
});

describe('the hourly cap', () => {
  async function deliverTwenty(collector: LogCollector) {
    for (let i = 0; i < 20; i++) collector.logError(`failure ${i}`);
    await flush();
  }

  it('after 20 deliveries new records are dropped, not buffered', async () => {
    const collector = new LogCollector();
    await deliverTwenty(collector);
    collector.logError('one too many');
    await flush();
    expect(fake.calls).toHaveLength(20);
    expect(collector.getBuffer()).toEqual([]);
  });

  it('the window restarts an hour after it began', async () => {
    const collector = new LogCollector();
    await deliverTwenty(collector);
    vi.setSystemTime(Date.now() + 3_600_000);
    collector.logError('next hour');
    await flush();
    expect(sentBodies().at(-1).error_message).toBe('next hour');
  });

  it('retry passes still deliver records buffered before the cap', async () => {
    reply = { status: 503 };
    const collector = new LogCollector();
    collector.logError('buffered early');
    await flush();
    reply = { body: {} };
    for (let i = 0; i < 20; i++) collector.logError(`failure ${i}`);
    await flush();
    expect(collector.hourlyCount).toBe(20);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(collector.getBuffer()).toEqual([]);
    expect(collector.hourlyCount).toBe(21);
  });
});

it('with 200 buffered, a new record removes the oldest', async () => {
  reply = { status: 503 };
  const collector = new LogCollector();
  for (let i = 0; i < 201; i++) collector.logError(`failure ${i}`);
  await flush();
  const messages = collector.getBuffer().map((r) => r.error_message);
  expect(messages).toHaveLength(200);
  expect(messages[0]).toBe('failure 1');
  expect(messages.at(-1)).toBe('failure 200');
});

describe('storage', () => {
  it('loads only records younger than 7 days, and of those the newest 50', () => {
    const records = [storedRecord(7 * DAY, 0), storedRecord(7 * DAY - 1, 1)];
    for (let i = 2; i < 60; i++) records.push(storedRecord(60 - i, i));
    localStorage.setItem(ERROR_LOG_KEY, JSON.stringify(records));
    const ids = new LogCollector().getBuffer().map((r) => r._id);
    expect(ids).toHaveLength(50);
    expect(ids[0]).toBe('err_10');
    expect(ids.at(-1)).toBe('err_59');
  });

  it.each([
    ['text that is not JSON', 'not json'],
    ['JSON that is not a list', '{"a":1}'],
  ])('an unreadable stored value (%s) starts empty and says so', (_name, stored) => {
    localStorage.setItem(ERROR_LOG_KEY, stored);
    expect(new LogCollector().getBuffer()).toEqual([]);
    expect(lines.some((l) => l.startsWith('Failed to load errors from storage:'))).toBe(true);
  });

  it('drops entries that are not records', () => {
    localStorage.setItem(ERROR_LOG_KEY, JSON.stringify([null, 3, { error_message: 'no time' }, storedRecord(1000, 1)]));
    expect(new LogCollector().getBuffer().map((r) => r._id)).toEqual(['err_1']);
  });

  it('writes every field on acceptance; a delivered record stays stored until the next write', async () => {
    const collector = new LogCollector();
    collector.logError('kept');
    const stored = JSON.parse(localStorage.getItem(ERROR_LOG_KEY)!);
    expect(stored).toHaveLength(1);
    expect(Object.keys(stored[0])).toEqual(expect.arrayContaining(['_hash', '_firstSeen', '_id', 'error_message', 'timestamp']));
    await flush();
    expect(collector.getBuffer()).toEqual([]);
    expect(JSON.parse(localStorage.getItem(ERROR_LOG_KEY)!)).toHaveLength(1);
  });

  it('a refused write says so and removes the key; the buffer holds', () => {
    reply = { status: 503 };
    localStorage.setItem(ERROR_LOG_KEY, '[]');
    const collector = new LogCollector();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError');
    });
    collector.logError('kept in memory');
    expect(lines.some((l) => l.startsWith('Failed to save errors to storage:'))).toBe(true);
    expect(localStorage.getItem(ERROR_LOG_KEY)).toBeNull();
    expect(collector.getBuffer()).toHaveLength(1);
  });

  it('clearBuffer empties the buffer and removes the key', async () => {
    reply = { status: 503 };
    const collector = new LogCollector();
    collector.logError('x');
    await flush();
    collector.clearBuffer();
    expect(collector.getBuffer()).toEqual([]);
    expect(localStorage.getItem(ERROR_LOG_KEY)).toBeNull();
  });
});

describe('send', () => {
  it.each([
    ['the stored bearer first', { [AUTH_TOKEN_KEY]: 'stored-bearer', [CLIENT_AUTH_TOKEN_KEY]: 'client-key' }, 'option-key', 'Bearer stored-bearer'],
    ['the client key second', { [CLIENT_AUTH_TOKEN_KEY]: 'client-key' }, 'option-key', 'Bearer client-key'],
    ['the option last', {}, 'option-key', 'Bearer option-key'],
  ])('bearer: %s', async (_name, stored, apiKey, expected) => {
    localStorage.clear();
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    const collector = new LogCollector({ apiKey });
    collector.logError('x');
    await flush();
    expect(headerOf(fake.calls[0], 'Authorization')).toBe(expected);
  });

  it.each([
    ['both cloud values', 'eyJcloud', 'pw', 'eyJcloud', 'pw'],
    ['no cloud values', '', '', null, null],
    ['the token alone', 'eyJcloud', '', 'eyJcloud', null],
  ])('cloud headers: %s', async (_name, jwt, password, jwtHeader, passwordHeader) => {
    if (jwt) localStorage.setItem(CLOUD_JWT_KEY, jwt);
    setCloudPasswordSource(() => password);
    new LogCollector().logError('x');
    await flush();
    expect(headerOf(fake.calls[0], 'X-Cloud-JWT')).toBe(jwtHeader);
    expect(headerOf(fake.calls[0], 'X-Cloud-Password')).toBe(passwordHeader);
    expect(headerOf(fake.calls[0], 'Content-Type')).toBe('application/json');
  });

  it('posts the seven sent fields in order and nothing of its own', async () => {
    new LogCollector().logError('boom', { request_path: '/x', status_code: 404, stack_trace: 'at y', severity: 'warning' });
    await flush();
    expect(fake.calls[0].init.method).toBe('POST');
    expect(Object.keys(sentBodies()[0])).toEqual(['error_message', 'severity', 'service_name', 'request_path', 'status_code', 'stack_trace', 'timestamp']);
    expect(sentBodies()[0]).toMatchObject({ error_message: 'boom', severity: 'warning', status_code: 404 });
  });

  it('posts to the backend discovery found, asked at each send', async () => {
    reply = { status: 503 };
    const collector = new LogCollector();
    collector.logError('x');
    await flush();
    setApiBaseUrl('http://127.0.0.1:5001');
    reply = { body: { status: 'dropped', reason: 'cloud api key not synced' } };
    await vi.advanceTimersByTimeAsync(1_000);
    expect(fake.calls.map((c) => c.url)).toEqual([FORWARD, 'http://127.0.0.1:5001/api/v1/logs/forward']);
    // The backend did not pass a "dropped" record on, 2xx or not: it stays for the next try.
    expect(collector.getBuffer().map((r) => r.error_message)).toEqual(['x']);
    await expect(collector.send(collector.getBuffer()[0])).rejects.toThrow('Log send failed: cloud api key not synced');
    reply = { body: { status: 'forwarded' } };
    await collector.send(collector.getBuffer()[0]);
    expect(collector.getBuffer()).toEqual([]);
  });

  it.each([
    ['an error status', { status: 500 }, 'Log send failed: 500'],
    ['no response', { fail: true }, 'Failed to fetch'],
  ])('fails on %s and keeps the record', async (_name, failing, message) => {
    reply = { status: 503 };
    const collector = new LogCollector();
    collector.logError('x');
    await flush();
    reply = failing;
    await expect(collector.send(collector.getBuffer()[0])).rejects.toThrow(message);
    expect(collector.getBuffer()).toHaveLength(1);
  });
});

describe('retry passes', () => {
  it('no bearer: no request, the record stays, a pass follows after 1 s', async () => {
    localStorage.clear();
    const collector = new LogCollector({ apiKey: '' });
    collector.logError('x');
    await flush();
    expect(fake.calls).toEqual([]);
    expect(collector.getBuffer()).toHaveLength(1);
    await expect(collector.send(collector.getBuffer()[0])).rejects.toThrow('Log send failed: missing router API key');
    collector.updateApiKey('late-key');
    await vi.advanceTimersByTimeAsync(999);
    expect(fake.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.calls.map((c) => headerOf(c, 'Authorization'))).toEqual(['Bearer late-key']);
    expect(collector.getBuffer()).toEqual([]);
  });

  it('a pass in which three records fail raises the delay from 1 s to 8 s', async () => {
    reply = { status: 503 };
    const collector = new LogCollector();
    collector.logError('a');
    await flush();
    collector.buffer.push(...[storedRecord(0, 1), storedRecord(0, 2)]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(fake.calls).toHaveLength(4);
    expect(collector.retryDelayMs).toBe(8_000);
  });

  it('the delay never passes 5 minutes, and a delivery resets it', async () => {
    reply = { status: 503 };
    const collector = new LogCollector();
    collector.retryDelayMs = 400_000;
    collector.logError('a');
    await flush();
    await vi.advanceTimersByTimeAsync(299_999);
    expect(fake.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.calls).toHaveLength(2);
    expect(collector.retryDelayMs).toBe(300_000);
    reply = { body: {} };
    collector.logError('b');
    await flush();
    expect(collector.retryDelayMs).toBe(1_000);
  });

  it('a pass never schedules another', async () => {
    reply = { status: 503 };
    const collector = new LogCollector();
    collector.logError('a');
    await flush();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(fake.calls).toHaveLength(2);
  });
});

describe('shutdown', () => {
  it('saves, empties the buffer, restores fetch and then ignores failures and passes', async () => {
    reply = { status: 503 };
    const uninstall = vi.fn();
    window.__uninstallFetchInterceptor = uninstall;
    const collector = new LogCollector();
    collector.logError('before');
    await flush();
    collector.shutdown();
    delete window.__uninstallFetchInterceptor;
    expect(uninstall).toHaveBeenCalledOnce();
    expect(collector.getBuffer()).toEqual([]);
    expect(JSON.parse(localStorage.getItem(ERROR_LOG_KEY)!).map((r: ErrorLogRecord) => r.error_message)).toEqual(['before']);
    collector.logError('after');
    await vi.advanceTimersByTimeAsync(5_000);
    expect(fake.calls).toHaveLength(1);
  });
});
