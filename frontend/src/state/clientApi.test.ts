import { describe, expect, it } from 'vitest';
import { API, signedInStore } from '../test/consoleFixture';
import { installFakeFetch } from '../test/fakeFetch';
import { AUTH_TOKEN_KEY, CLIENT_AUTH_TOKEN_KEY } from '../lib/storage';
import { rotateRouterApiKey } from './auth/routerKey';
import { type SnippetTarget, clientSnippet, displayedKey, maskKey, validityStrip } from './clientApi';

describe('the displayed key never is a cloud session token', () => {
  it.each([
    ['client key first', 'mk-client-key-1234', 'mk-auth-key-5678', 'mk-client-key-1234'],
    ['cloud client token skipped', 'eyJhbGciOi.x.y', 'mk-auth-key-5678', 'mk-auth-key-5678'],
    ['both cloud tokens', 'eyJa.b.c', 'eyJd.e.f', ''],
    ['both empty', '', '', ''],
  ])('%s', (_name, client, auth, shown) => {
    expect(displayedKey(client, auth)).toBe(shown);
  });
});

describe('the mask', () => {
  it.each([
    ['a'.repeat(4) + 'x'.repeat(56) + 'zzzz', 'aaaa' + '*'.repeat(56) + 'zzzz'],
    ['abcdef', 'ab**ef'],
    ['abcd', '****'],
    ['123456789', '1234*6789'],
  ])('%s', (key, masked) => {
    expect(maskKey(key)).toBe(masked);
  });
});

describe('the validity strip', () => {
  const at = '2027-01-14T00:00:00Z';
  const localDate = () => '1/14/2027';
  it.each([
    ['7 days: grey, no rotation', 7, false, { text: 'Valid for 7 days', colour: 'grey', rotate: false }],
    ['6 days: yellow with rotation', 6, false, { text: 'Valid for 6 days', colour: 'yellow', rotate: true }],
    ['1 day, singular', 1, false, { text: 'Valid for 1 day', colour: 'yellow', rotate: true }],
    ['expired whatever the days', 20, true, { text: '⚠️ API key expired', colour: 'red', rotate: true }],
    ['only an expiry', null, false, { text: 'Expires: 1/14/2027', colour: 'grey', rotate: false }],
  ] as const)('%s', (_name, days, expired, strip) => {
    expect(validityStrip(at, days, expired, localDate)).toEqual(strip);
  });

  it('is not drawn before the expiry is known', () => {
    expect(validityStrip(null, 3, true)).toBeNull();
  });
});

describe('client code', () => {
  const base = 'http://127.0.0.1:5001';
  const targets: SnippetTarget[] = ['python', 'typescript', 'powershell', 'claude'];

  it.each(targets)('%s uses the detected address, the placeholder and never a key', (target) => {
    for (const layout of ['shown', 'copied'] as const) {
      const text = clientSnippet(target, base, layout);
      expect(text).toContain(base);
      expect(text).toContain('YOUR_API_KEY');
      if (target !== 'claude') {
        expect(text).toContain(`${base}/api/chat/completions`);
        expect(text).toContain('What is the meaning of life?');
        expect(text).toContain('auto');
      }
    }
  });

  it('spreads the message over four lines when shown and keeps it on one when copied', () => {
    for (const target of ['python', 'typescript'] as const) {
      const shown = clientSnippet(target, base, 'shown');
      const copied = clientSnippet(target, base, 'copied');
      expect(shown.split('\n').length).toBe(copied.split('\n').length + 3);
      expect(copied).toMatch(/\{"?role"?: "user", "?content"?: "What is the meaning of life\?"\}/);
    }
    expect(clientSnippet('powershell', base, 'shown')).toBe(clientSnippet('powershell', base, 'copied'));
    expect(clientSnippet('powershell', base, 'shown').split('; ')).toHaveLength(3);
  });

  it('gives the agent POSIX lines: a comment when shown, indented assignments when copied', () => {
    expect(clientSnippet('claude', base, 'shown')).toBe(
      [
        '# Run in a terminal',
        `export ANTHROPIC_BASE_URL=${base}`,
        'export ANTHROPIC_AUTH_TOKEN=YOUR_API_KEY',
        'export ANTHROPIC_API_KEY=""',
        'export ANTHROPIC_MODEL=auto',
        '',
        'claude',
      ].join('\n'),
    );
    expect(clientSnippet('claude', base, 'copied')).toBe(
      [
        `export ANTHROPIC_BASE_URL=${base}`,
        '    export ANTHROPIC_AUTH_TOKEN=YOUR_API_KEY',
        '    export ANTHROPIC_API_KEY=""',
        '    export ANTHROPIC_MODEL=auto',
        '',
        'claude',
      ].join('\n'),
    );
  });

  it('the TypeScript code runs as written and posts the request', async () => {
    const seen: { url: string; init: RequestInit }[] = [];
    const fakeFetch = async (url: string, init: RequestInit) => {
      seen.push({ url, init });
      return { json: async () => ({ ok: true }) };
    };
    const logged: unknown[] = [];
    const run = new Function('fetch', 'console', `return (async () => {\n${clientSnippet('typescript', base, 'copied')}\n})();`);
    await run(fakeFetch, { log: (v: unknown) => logged.push(v) });
    expect(seen[0].url).toBe(`${base}/api/chat/completions`);
    expect(JSON.parse(String(seen[0].init.body))).toEqual({
      model: 'auto',
      messages: [{ role: 'user', content: 'What is the meaning of life?' }],
    });
    expect(logged).toEqual([{ ok: true }]);
  });
});

describe('rotation from the card', () => {
  const ROTATE = `${API}/api/users/ann/api-key/rotate`;
  it('takes the new key and its validity', async () => {
    const store = signedInStore();
    store.set({ authToken: 'old-key-0123456789', apiKeyDaysLeft: 6, apiKeyExpired: true });
    installFakeFetch((url) => (url === ROTATE ? { body: { api_key: 'new-key-0123456789', expires_at: '2027-01-14T00:00:00Z', days_left: 30 } } : undefined));
    await rotateRouterApiKey(store, 'ann');
    expect(store.get()).toMatchObject({ authToken: 'new-key-0123456789', clientAuthToken: 'new-key-0123456789', apiKeyDaysLeft: 30, apiKeyExpired: false });
    // The stored key wins over the one in memory for every later request: it must be the new one.
    expect([localStorage.getItem(AUTH_TOKEN_KEY), localStorage.getItem(CLIENT_AUTH_TOKEN_KEY)]).toEqual(['new-key-0123456789', 'new-key-0123456789']);
  });

  it('changes nothing on a refused rotation', async () => {
    const store = signedInStore();
    store.set({ authToken: 'old-key-0123456789', apiKeyDaysLeft: 6 });
    installFakeFetch((url) => (url === ROTATE ? { status: 401, body: { error: 'Invalid API key' } } : undefined));
    await rotateRouterApiKey(store, 'ann');
    expect(store.get()).toMatchObject({ authToken: 'old-key-0123456789', apiKeyDaysLeft: 6 });
  });
});
