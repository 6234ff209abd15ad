import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AUTH_TOKEN_KEY, CLIENT_AUTH_TOKEN_KEY, CLOUD_JWT_KEY } from '../../lib/storage';
import { API, CLOUD, freshStore } from '../../test/consoleFixture';
import { type FakeReply, captureConsole, installFakeFetch } from '../../test/fakeFetch';
import { type ConsoleStore } from '../consoleStore';
import { signIn } from './signIn';

const KEY = 'c'.repeat(64);
const JWT = 'eyJhbGciOiJIUzI1NiJ9.cloud';
const LOGIN = `${API}/api/auth/login`;
const KEY_READ = `${API}/api/users/ann/api-key`;

let lines: string[];
beforeEach(() => {
  lines = captureConsole();
});

function typed(store: ConsoleStore, username = 'ann', password = 'secret-pass') {
  store.set({ loginUsername: username, loginPassword: password });
  return store;
}

type Routes = Record<string, FakeReply>;
function serve(routes: Routes) {
  return installFakeFetch((url) => routes[url]);
}

describe('sign-in without a cloud service', () => {
  it.each<[string, FakeReply, string]>([
    ['wrong password', { status: 401, body: { error: 'invalid credentials' } }, 'Invalid credentials. Please try again.'],
    [
      'sign-in limit reached',
      { status: 429, body: { error: 'Rate limit exceeded', retry_after_seconds: 540 } },
      'Too many sign-in attempts. Please wait 540 seconds and try again.',
    ],
    ['name held by a local account', { status: 409, body: { error: 'this name belongs to a local account' } }, 'this name belongs to a local account'],
    ['backend never answered', { fail: true }, 'Cannot reach the local service at http://localhost:4242. It may still be starting; sign in again in a moment.'],
  ])('%s', async (_name, reply, authError) => {
    vi.stubEnv('VITE_CLOUD_API_BASE', '');
    const store = typed(freshStore());
    const { calls } = serve({ [LOGIN]: reply });
    await signIn(store);
    expect(store.get()).toMatchObject({ authStatus: 'idle', authError, user: null });
    expect(calls.filter((c) => c.url === LOGIN)).toHaveLength(1);
    expect([AUTH_TOKEN_KEY, CLIENT_AUTH_TOKEN_KEY, CLOUD_JWT_KEY].map((k) => localStorage.getItem(k))).toEqual([null, null, null]);
  });

  it('a 2xx signs in with the reply name and e-mail and takes the router key', async () => {
    vi.stubEnv('VITE_CLOUD_API_BASE', '');
    const store = typed(freshStore(), 'ann@example.com');
    serve({
      [LOGIN]: { body: { token: KEY, user_id: 1, username: 'ann', email: 'ann@example.com' } },
      [KEY_READ]: { body: { api_key: KEY, days_left: 30, is_expired: false } },
    });
    await signIn(store);
    expect(store.get()).toMatchObject({
      authStatus: 'authenticated',
      user: { username: 'ann', email: 'ann@example.com' },
      authToken: KEY,
      clientAuthToken: KEY,
      apiKeyDaysLeft: 30,
    });
    expect(localStorage.getItem(AUTH_TOKEN_KEY)).toBe(KEY);
    expect(lines.join('\n')).not.toMatch(/secret-pass|c{64}/);
    // The form forgets the password once it has signed in, and keeps the name.
    expect(store.get()).toMatchObject({ loginUsername: 'ann@example.com', loginPassword: '' });
  });

  it('inside the shell: retries while the backend starts, then signs in', async () => {
    vi.stubEnv('VITE_CLOUD_API_BASE', '');
    vi.useFakeTimers();
    window.__VELNORA__ = { shell: { open: vi.fn() }, cloudBaseUrl: '' };
    let attempts = 0;
    const { calls } = installFakeFetch((url) => {
      if (url.endsWith('port.json')) return { body: { port: 4242 } };
      if (url.endsWith('/api/auth/login'))
        return ++attempts < 3 ? { fail: true } : { body: { token: KEY, username: 'ann', email: '' } };
      if (url === 'http://127.0.0.1:4242/api/users/ann/api-key') return { body: { api_key: KEY } };
      return undefined;
    });
    const store = typed(freshStore());
    const pending = signIn(store);
    await vi.advanceTimersByTimeAsync(10_000);
    await pending;
    expect(store.get().authStatus).toBe('authenticated');
    expect(calls.filter((c) => c.url.endsWith('/api/auth/login')).map((c) => c.url)).toEqual([
      'http://localhost:4242/api/auth/login',
      'http://127.0.0.1:4242/api/auth/login',
      'http://127.0.0.1:4242/api/auth/login',
    ]);
    expect(lines.filter((l) => l.startsWith('Local login attempt'))).toHaveLength(2);
  });
});

describe('sign-in with a cloud service', () => {
  const AUTH = `${CLOUD}/api/v1/auth`;
  const PROFILE = `${CLOUD}/api/v1/profile`;
  beforeEach(() => vi.stubEnv('VITE_CLOUD_API_BASE', CLOUD));

  it.each<[string, FakeReply, string]>([
    ['401', { status: 401, body: 'nope' }, `Invalid credentials. Please try again or sign up at ${CLOUD}/signup.`],
    ['other error with a body', { status: 503, body: 'Maintenance until 05:00' }, 'Maintenance until 05:00'],
    ['other error without a body', { status: 500, body: '' }, `Login failed. Please try again or sign up at ${CLOUD}/signup.`],
    ['no JSON in the reply', { body: 'welcome back' }, 'Login server returned invalid data. Please try again.'],
    ['unreachable', { fail: true }, `Network error during login. Please try again or sign up at ${CLOUD}/signup.`],
  ])('refused: %s', async (_name, reply, authError) => {
    const store = typed(freshStore());
    serve({ [AUTH]: reply });
    await signIn(store);
    expect(store.get()).toMatchObject({ authStatus: 'idle', authError });
    expect(localStorage.length).toBe(0);
  });

  it.each([
    ['profile under user', { user: { username: 'ann', email: 'ann@example.com' } }],
    ['profile under profile', { profile: { username: 'ann', email: 'ann@example.com' } }],
    ['bare profile', { username: 'ann', email: 'ann@example.com' }],
  ])('%s: cloud first, then the local login gives the router key', async (_name, profile) => {
    const store = typed(freshStore(), 'ann@example.com');
    const { calls } = serve({
      [AUTH]: { body: `log line\n{"token":"${JWT}"}` },
      [PROFILE]: { body: profile },
      [LOGIN]: { body: { token: KEY, username: 'ann', email: 'ann@example.com' } },
      [KEY_READ]: { body: { api_key: KEY } },
    });
    await signIn(store);
    expect(store.get()).toMatchObject({
      authStatus: 'authenticated',
      user: { username: 'ann', email: 'ann@example.com' },
      authToken: KEY,
      cloudPassword: 'secret-pass',
      localLoginError: '',
    });
    expect(JSON.parse(String(calls.find((c) => c.url === LOGIN)!.init.body))).toEqual({
      username: 'ann',
      password: 'secret-pass',
      email: 'ann@example.com',
    });
    expect(localStorage.getItem(CLOUD_JWT_KEY)).toBe(JWT);
    expect(localStorage.getItem(AUTH_TOKEN_KEY)).toBe(KEY);
  });

  it('backend never reachable: signed in with the cloud name, the unreachable banner, cloud token as bearer', async () => {
    const store = typed(freshStore());
    serve({ [AUTH]: { body: { token: JWT, username: 'ann' } }, [PROFILE]: { status: 500, body: '' } });
    await signIn(store);
    expect(store.get()).toMatchObject({
      authStatus: 'authenticated',
      user: { username: 'ann', email: '' },
      authToken: JWT,
      cloudPassword: 'secret-pass',
      loginPassword: '',
      localLoginError: 'Cannot reach the local service at http://localhost:4242. It may still be starting; sign in again in a moment.',
    });
    expect(localStorage.getItem(AUTH_TOKEN_KEY)).toBe(JWT);
  });

  it('backend refusing the local login: its own message above the views, one attempt', async () => {
    const store = typed(freshStore());
    const { calls } = serve({
      [AUTH]: { body: { token: JWT, username: 'ann' } },
      [LOGIN]: { status: 409, body: { error: 'this name belongs to a local account' } },
    });
    await signIn(store);
    expect(store.get()).toMatchObject({ authStatus: 'authenticated', localLoginError: 'this name belongs to a local account' });
    expect(calls.filter((c) => c.url === LOGIN)).toHaveLength(1);
  });

  it('a reply without a token signs in with its name and no local login', async () => {
    const store = typed(freshStore());
    const { calls } = serve({ [AUTH]: { body: { username: 'Ann', email: 'a@b.co' } } });
    await signIn(store);
    expect(store.get()).toMatchObject({ authStatus: 'authenticated', user: { username: 'Ann', email: 'a@b.co' } });
    expect(calls.map((c) => c.url)).toEqual([AUTH]);
  });
});
