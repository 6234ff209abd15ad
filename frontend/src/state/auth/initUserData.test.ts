import { beforeEach, expect, it } from 'vitest';
import { API, signedInStore } from '../../test/consoleFixture';
import { type FakeReply, captureConsole, installFakeFetch } from '../../test/fakeFetch';
import { initUserData } from './initUserData';
import { syncRouterApiKey } from './routerKey';

const KEY_READ = `${API}/api/users/ann/api-key`;
let lines: string[];
beforeEach(() => {
  lines = captureConsole();
});

function serveKey(reply: FakeReply) {
  return installFakeFetch((url) => (url === KEY_READ ? reply : undefined));
}

it.each([
  ['with the router key', { body: { api_key: 'k'.repeat(64) } }, 'k'.repeat(64)],
  ['without one', { status: 500, body: { error: 'failed to retrieve API key' } }, ''],
])('the sign-in starts the error collector %s', async (_name, reply, key) => {
  serveKey(reply);
  expect(window.LogCollector).toBeUndefined();
  await initUserData(signedInStore());
  expect(window.LogCollector?.opts.apiKey).toBe(key);
  expect(window.LogError).toBeTypeOf('function');
  expect(lines.join('\n')).not.toContain('k'.repeat(64));
});

it('a later sign-in and every key sync only hand the one collector the new key', async () => {
  serveKey({ body: { api_key: 'a'.repeat(64) } });
  await initUserData(signedInStore());
  const collector = window.LogCollector;
  serveKey({ body: { api_key: 'b'.repeat(64) } });
  await initUserData(signedInStore());
  expect(window.LogCollector).toBe(collector);
  expect(collector?.opts.apiKey).toBe('b'.repeat(64));
  serveKey({ body: { api_key: 'c'.repeat(64) } });
  await syncRouterApiKey(signedInStore());
  expect(collector?.opts.apiKey).toBe('c'.repeat(64));
});
