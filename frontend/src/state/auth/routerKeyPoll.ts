import { detectBackend } from '../../lib/backend';
import { AUTH_TOKEN_KEY, readStored } from '../../lib/storage';
import { type ConsoleStore } from '../consoleStore';
import { isCloudSessionToken } from './bearer';
import { syncRouterApiKey } from './routerKey';

export const POLL_INTERVAL_MS = 2_000;
export const POLL_MAX_PASSES = 15;

function routerKeyHeld(): boolean {
  const stored = readStored(AUTH_TOKEN_KEY);
  return stored !== '' && !isCloudSessionToken(stored);
}

// Reads the router API key until it is held, at most 15 times over about
// 30 s. Returns the cancel function; a cancelled poll stops at its next pass.
export function startRouterKeyPoll(store: ConsoleStore, username: string): () => void {
  let cancelled = false;
  let passes = 0;
  let timer: ReturnType<typeof setInterval> | undefined;
  const stop = () => clearInterval(timer);

  const pass = async () => {
    if (cancelled || routerKeyHeld() || ++passes >= POLL_MAX_PASSES) return stop();
    await detectBackend();
    await syncRouterApiKey(store, username);
  };

  void (async () => {
    try {
      await syncRouterApiKey(store, username);
    } catch (err) {
      console.warn('Could not fetch router API key', err);
    }
    if (!cancelled) timer = setInterval(() => void pass(), POLL_INTERVAL_MS);
  })();

  return () => {
    cancelled = true;
  };
}
