import { beforeEach, expect, it, vi } from 'vitest';
import { CLOUD, signedInStore } from '../../test/consoleFixture';
import { type FakeReply, captureConsole, headerOf, installFakeFetch } from '../../test/fakeFetch';
import { requestPasswordReset } from './passwordReset';

let lines: string[];
beforeEach(() => {
  lines = captureConsole();
  vi.stubEnv('VITE_CLOUD_API_BASE', CLOUD);
  localStorage.setItem('velnoraAuthToken', 'k'.repeat(64));
});

it.each<[string, FakeReply, string, boolean]>([
  ['2xx', { body: { message: 'sent' } }, 'sent', false],
  ['unreachable', { fail: true }, 'idle', true],
  ['refused', { status: 500, body: 'down' }, 'idle', true],
])('%s', async (_name, reply, status, logged) => {
  vi.useFakeTimers();
  const store = signedInStore('ann', '');
  const { calls } = installFakeFetch(() => reply);
  await requestPasswordReset(store);
  expect(calls[0].url).toBe(`${CLOUD}/api/v1/password/reset/request`);
  expect(JSON.parse(String(calls[0].init.body))).toEqual({ identifier: 'ann' });
  expect(headerOf(calls[0], 'Authorization')).toBeNull();
  expect(store.get().forgotPasswordStatus).toBe(status);
  expect(lines.includes('Forgot password failed')).toBe(logged);
  await vi.advanceTimersByTimeAsync(2_999);
  expect(store.get().forgotPasswordStatus).toBe(status);
  await vi.advanceTimersByTimeAsync(1);
  expect(store.get().forgotPasswordStatus).toBe('idle');
});
