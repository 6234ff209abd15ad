import { beforeEach, expect, it, vi } from 'vitest';
import { AUTH_TOKEN_KEY } from '../../lib/storage';
import { API, signedInStore } from '../../test/consoleFixture';
import { captureConsole, installFakeFetch } from '../../test/fakeFetch';
import { startRouterKeyPoll } from './routerKeyPoll';

const READ = `${API}/api/users/ann/api-key`;

beforeEach(() => {
  captureConsole();
  vi.useFakeTimers();
});

function reads(calls: { url: string }[]): number {
  return calls.filter((c) => c.url === READ).length;
}

it.each([
  ['router key already stored: stops at its first pass', 'k'.repeat(64), { body: { api_key: 'k'.repeat(64) } }, 1],
  ['only a cloud session token: 15 reads, then stops', 'eyJcloud', { status: 401, body: { error: 'Invalid API key' } }, 15],
  ['nothing stored, backend down: 15 reads, then stops', '', { fail: true }, 15],
])('%s', async (_name, stored, reply, expectedReads) => {
  if (stored) localStorage.setItem(AUTH_TOKEN_KEY, stored);
  const { calls } = installFakeFetch(() => reply);
  startRouterKeyPoll(signedInStore(), 'ann');
  await vi.advanceTimersByTimeAsync(60_000);
  expect(reads(calls)).toBe(expectedReads);
});

it('stops once a later read brings the key', async () => {
  localStorage.setItem(AUTH_TOKEN_KEY, 'eyJcloud');
  let answered = 0;
  const { calls } = installFakeFetch(() => (++answered < 3 ? { status: 401, body: {} } : { body: { api_key: 'k'.repeat(64) } }));
  startRouterKeyPoll(signedInStore(), 'ann');
  await vi.advanceTimersByTimeAsync(60_000);
  expect(reads(calls)).toBe(3);
});

it('a cancelled poll stops at its next pass', async () => {
  const { calls } = installFakeFetch(() => ({ fail: true }));
  const cancel = startRouterKeyPoll(signedInStore(), 'ann');
  await vi.advanceTimersByTimeAsync(4_100);
  expect(reads(calls)).toBe(3);
  cancel();
  await vi.advanceTimersByTimeAsync(60_000);
  expect(reads(calls)).toBe(3);
});
