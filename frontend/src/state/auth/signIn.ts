import { type Json, text } from '../../lib/json';
import { cloudUrl } from '../../lib/paths';
import { cloudBaseUrl } from '../../lib/shell';
import { AUTH_TOKEN_KEY, CLOUD_JWT_KEY, writeStored } from '../../lib/storage';
import { type ConsoleStore } from '../consoleStore';
import { fetchCloudProfile } from './cloudProfile';
import { signUpPageUrl } from './cloudPages';
import { parseCloudAuthReply } from './cloudReply';
import { type LocalLoginOutcome, localLogin, unreachableText } from './localLogin';
import { syncRouterApiKey } from './routerKey';

const trim = (v: unknown) => text(v).trim();
const firstOf = (...values: unknown[]) => values.map(trim).find((v) => v !== '') ?? '';

function fail(store: ConsoleStore, authError: string): void {
  store.set({ authStatus: 'idle', authError });
}

function signedIn(store: ConsoleStore, username: string, email: string): void {
  if (!username) return fail(store, 'Login succeeded but no user data received.');
  // The form's password has done its work; the cloud copy the error
  // collector needs is kept apart from it.
  store.set((s) => ({ user: { username, email }, authStatus: 'authenticated', authError: '', loginPassword: '', session: s.session + 1 }));
}

function takeLocalToken(store: ConsoleStore, reply: Json | undefined): void {
  const token = text(reply?.token);
  if (!token) return;
  store.set({ authToken: token });
  writeStored(AUTH_TOKEN_KEY, token);
}

export async function signIn(store: ConsoleStore): Promise<void> {
  store.set({ authStatus: 'authenticating', authError: '', localLoginError: '' });
  if (cloudBaseUrl()) await cloudSignIn(store);
  else await localOnlySignIn(store);
}

async function cloudSignIn(store: ConsoleStore): Promise<void> {
  const { loginUsername: typed, loginPassword: password } = store.get();
  const signUpAt = ` sign up at ${signUpPageUrl()}.`;
  try {
    const res = await fetch(cloudUrl('/api/v1/auth'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: typed, password }),
    });
    if (res.status === 401) return fail(store, 'Invalid credentials. Please try again or' + signUpAt);
    if (!res.ok) return fail(store, (await res.text()) || 'Login failed. Please try again or' + signUpAt);

    const parsed = parseCloudAuthReply(await res.text());
    if (!parsed.ok) {
      console.error(parsed.reason === 'no-json' ? 'Could not find JSON in response' : 'Failed to extract auth response');
      return fail(store, 'Login server returned invalid data. Please try again.');
    }
    const cloud = parsed.value;
    const token = text(cloud.token);
    if (!token) return signedIn(store, firstOf(cloud.username, typed), firstOf(cloud.email));

    writeStored(CLOUD_JWT_KEY, token);
    store.set({ cloudPassword: password, authToken: token });
    writeStored(AUTH_TOKEN_KEY, token);
    const profile = await fetchCloudProfile(token);
    const name = firstOf(profile?.username, cloud.username, typed);
    const email = firstOf(profile?.email, cloud.email);
    const login = await localLogin({ username: name || typed, password, email });
    takeLocalToken(store, login.reply);
    const keyUser = firstOf(login.reply?.username, name);
    if (keyUser) await syncRouterApiKey(store, keyUser);
    // The user is signed in with the cloud account, but the local views will
    // stay empty: say why above them.
    if (!login.reply) store.set({ localLoginError: localRefusalText(login) });
    signedIn(
      store,
      firstOf(login.reply?.username, profile?.username, cloud.username, typed),
      firstOf(login.reply?.email, profile?.email, cloud.email),
    );
  } catch (err) {
    console.error('Login failed', err);
    fail(store, 'Network error during login. Please try again or' + signUpAt);
  }
}

// Without a cloud account service the local login is the only way in.
async function localOnlySignIn(store: ConsoleStore): Promise<void> {
  const { loginUsername: typed, loginPassword: password } = store.get();
  const login = await localLogin({ username: typed.trim(), password, email: '' });
  if (!login.reply) return fail(store, localRefusalText(login));
  takeLocalToken(store, login.reply);
  const username = firstOf(login.reply.username, typed);
  await syncRouterApiKey(store, username);
  signedIn(store, username, firstOf(login.reply.email));
}

function localRefusalText({ status, body }: LocalLoginOutcome): string {
  const said = firstOf(body?.message, body?.error);
  switch (status) {
    case undefined:
      return unreachableText();
    case 401:
      return 'Invalid credentials. Please try again.';
    case 429: {
      const seconds = Number(body?.retry_after_seconds);
      return Number.isFinite(seconds) && seconds > 0
        ? `Too many sign-in attempts. Please wait ${Math.ceil(seconds)} seconds and try again.`
        : 'Too many sign-in attempts. Please wait a moment and try again.';
    }
    case 409:
      return said || 'This name belongs to a local account. Sign in with its local password.';
    default:
      return said ? `Sign-in failed: ${said}` : `Sign-in failed (status ${status}).`;
  }
}
