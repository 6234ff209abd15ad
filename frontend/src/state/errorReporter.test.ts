import { beforeEach, describe, expect, it, vi } from 'vitest';
import '../errorLog/globals';
import { LogCollector } from '../errorLog/LogCollector';
import { ERROR_LOG_KEY } from '../lib/storage';
import { API, signedInStore } from '../test/consoleFixture';
import { type FakeReply, captureConsole, headerOf, installFakeFetch } from '../test/fakeFetch';
import {
  clearErrorLog,
  recordAge,
  refreshErrorLog,
  sendLabel,
  sendSelectedErrors,
  sentNotice,
  shortMessage,
  toggleErrorSelected,
  toggleSelectAll,
} from './errorReporter';

describe('what an entry shows', () => {
  it.each([
    ['50 characters show whole', 'x'.repeat(50), 'x'.repeat(50)],
    ['51 characters show 50 and "..."', 'x'.repeat(51), 'x'.repeat(50) + '...'],
    ['short', 'boom', 'boom'],
  ])('message: %s', (_name, message, expected) => {
    expect(shortMessage(message)).toBe(expected);
  });

  const NOW = 10_000_000;
  it.each([
    ['30 seconds', NOW - 30_000, 'just now'],
    ['59.9 seconds', NOW - 59_900, 'just now'],
    ['one minute', NOW - 60_000, '1 min ago'],
    ['90 minutes, still in minutes', NOW - 90 * 60_000, '90 min ago'],
    ['no first sighting', undefined, 'just now'],
  ])('age: %s', (_name, firstSeen, expected) => {
    expect(recordAge(firstSeen, NOW)).toBe(expected);
  });

  it.each([
    [0, 'Send errors to operations'],
    [1, 'Send 1 error to operations'],
    [3, 'Send 3 errors to operations'],
  ])('send label for %i selected', (count, expected) => {
    expect(sendLabel(count)).toBe(expected);
  });

  it.each([
    [1, '1 error sent to operations.'],
    [2, '2 errors sent to operations.'],
  ])('notice for %i delivered', (count, expected) => {
    expect(sentNotice(count)).toBe(expected);
  });
});

describe('panel actions', () => {
  const KEY_READ = `${API}/api/users/ann/api-key`;
  const FORWARD = `${API}/api/v1/logs/forward`;
  let lines: string[];
  let replies: FakeReply[];
  let keyReply: FakeReply;
  let fake: ReturnType<typeof installFakeFetch>;
  const posts = () => fake.calls.filter((c) => c.url === FORWARD);

  beforeEach(() => {
    vi.useFakeTimers();
    lines = captureConsole();
    replies = [];
    keyReply = { status: 500, body: { error: 'failed to retrieve API key' } };
    // Every record's first send fails, so all three stay buffered.
    fake = installFakeFetch((url) => (url === KEY_READ ? keyReply : replies.shift() ?? { status: 503 }));
  });

  async function withThreeRecords() {
    const collector = new LogCollector({ apiKey: 'option-key' });
    window.LogCollector = collector;
    for (const m of ['first', 'second', 'third']) collector.logError(m);
    await vi.advanceTimersByTimeAsync(0);
    fake.calls.length = 0;
    const store = signedInStore();
    refreshErrorLog(store);
    return { collector, store };
  }

  const ids = (store: ReturnType<typeof signedInStore>) => store.get().errorLogRecords.map((r) => r.error_message);

  it('before the collector starts, refresh, send and clear do nothing', async () => {
    const store = signedInStore();
    store.set({ errorLogSelection: ['err_1'] });
    refreshErrorLog(store);
    clearErrorLog(store);
    await sendSelectedErrors(store);
    expect(fake.calls).toEqual([]);
    expect(store.get().errorLogSelection).toEqual(['err_1']);
  });

  it('Select All selects every listed record; pressed again it empties the selection', async () => {
    const { store } = await withThreeRecords();
    toggleErrorSelected(store, store.get().errorLogRecords[1]._id);
    toggleSelectAll(store);
    expect(store.get().errorLogSelection).toEqual(store.get().errorLogRecords.map((r) => r._id));
    toggleSelectAll(store);
    expect(store.get().errorLogSelection).toEqual([]);
  });

  it('sending two of three: both leave the list, the third stays unselected, the notice shows for 3 s', async () => {
    const { store } = await withThreeRecords();
    const [a, , c] = store.get().errorLogRecords;
    toggleErrorSelected(store, c._id);
    toggleErrorSelected(store, a._id);
    replies = [{ body: { status: 'forwarded' } }, { body: { status: 'forwarded' } }];
    await sendSelectedErrors(store);
    // In list order, one at a time.
    expect(posts().map((call) => JSON.parse(String(call.init.body)).error_message)).toEqual(['first', 'third']);
    expect(ids(store)).toEqual(['second']);
    expect(store.get().errorLogSelection).toEqual([]);
    expect(store.get().accountNotice).toBe('2 errors sent to operations.');
    expect(store.get().errorLogSendError).toBe('');
    await vi.advanceTimersByTimeAsync(2_999);
    expect(store.get().accountNotice).toBe('2 errors sent to operations.');
    await vi.advanceTimersByTimeAsync(1);
    expect(store.get().accountNotice).toBe('');
  });

  it('every send failing: no notice, the selection emptied, the records stay', async () => {
    const { store } = await withThreeRecords();
    toggleSelectAll(store);
    await sendSelectedErrors(store);
    expect(store.get().accountNotice).toBe('');
    expect(store.get().errorLogSelection).toEqual([]);
    expect(ids(store)).toEqual(['first', 'second', 'third']);
    expect(lines.filter((l) => l.startsWith('Failed to send error: Log send failed: 503'))).toHaveLength(3);
    expect(posts()).toHaveLength(3);
    expect(store.get().errorLogSendError).toBe('3 errors not sent. Log send failed: 503');
  });

  it('a record the backend dropped is not sent: no notice, the reason shown, the record kept', async () => {
    const { store } = await withThreeRecords();
    toggleErrorSelected(store, store.get().errorLogRecords[0]._id);
    replies = [{ body: { status: 'dropped', reason: 'cloud account service not configured' } }];
    await sendSelectedErrors(store);
    expect(store.get().accountNotice).toBe('');
    expect(store.get().errorLogSendError).toBe('1 error not sent. Log send failed: cloud account service not configured');
    expect(ids(store)).toEqual(['first', 'second', 'third']);
    expect(JSON.parse(localStorage.getItem(ERROR_LOG_KEY) ?? '[]')).toHaveLength(3);
  });

  it('makes sure of the router key first and hands it to the collector', async () => {
    const { collector, store } = await withThreeRecords();
    toggleErrorSelected(store, store.get().errorLogRecords[0]._id);
    keyReply = { body: { api_key: 'fresh-router-key' } };
    replies = [{ body: {} }];
    await sendSelectedErrors(store);
    expect(fake.calls.map((c) => c.url)).toEqual([KEY_READ, FORWARD]);
    expect(collector.opts.apiKey).toBe('fresh-router-key');
    expect(headerOf(posts()[0], 'Authorization')).toBe('Bearer fresh-router-key');
    expect(store.get().accountNotice).toBe('1 error sent to operations.');
  });

  it('Clear empties the list, the selection and the stored log', async () => {
    const { collector, store } = await withThreeRecords();
    toggleSelectAll(store);
    clearErrorLog(store);
    expect(store.get().errorLogRecords).toEqual([]);
    expect(store.get().errorLogSelection).toEqual([]);
    expect(collector.getBuffer()).toEqual([]);
    expect(localStorage.getItem(ERROR_LOG_KEY)).toBeNull();
  });
});
