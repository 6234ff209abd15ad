import '../../errorLog/globals';
import { type Json } from '../../lib/json';
import { apiUrl } from '../../lib/paths';
import { AUTH_TOKEN_KEY, CLIENT_AUTH_TOKEN_KEY, readStored, writeStored } from '../../lib/storage';
import { type ConsoleState } from '../consoleState';
import { type ConsoleStore } from '../consoleStore';
import { bearerHeaders } from './bearer';

const NO_KEY_STORED = 'API key not set for this user';

function validityOf(reply: Json): Partial<ConsoleState> {
  const patch: Partial<ConsoleState> = {};
  if (reply.expires_at) patch.apiKeyExpiresAt = reply.expires_at;
  if (reply.days_left !== undefined) patch.apiKeyDaysLeft = reply.days_left;
  if (reply.is_expired !== undefined) patch.apiKeyExpired = reply.is_expired;
  return patch;
}

function keyOf(reply: Json | undefined): string {
  return typeof reply?.api_key === 'string' ? reply.api_key : '';
}

async function jsonOrNothing(res: Response): Promise<Json | undefined> {
  try {
    return (await res.json()) as Json;
  } catch {
    return undefined;
  }
}

function storeKey(key: string): void {
  writeStored(AUTH_TOKEN_KEY, key);
  writeStored(CLIENT_AUTH_TOKEN_KEY, key);
}

// Reads the router API key and its validity; never makes a new one.
export async function syncRouterApiKey(store: ConsoleStore, username?: string): Promise<void> {
  const name = username ?? store.get().user?.username ?? '';
  if (!name) return;
  try {
    const res = await fetch(apiUrl(['users', name, 'api-key']), { headers: bearerHeaders(store) });
    if (!res.ok) return;
    const reply = (await res.json()) as Json;
    const key = keyOf(reply);
    if (key) {
      // A cloud session token held in memory stays there; storage moves to the key.
      store.set((s) => ({ clientAuthToken: key, authToken: s.authToken || key }));
      storeKey(key);
      window.LogCollector?.updateApiKey(key);
    }
    store.set(validityOf(reply));
  } catch (err) {
    console.warn('Could not sync router API key', err);
  }
}

// Yields the router API key, making one only when the user has none. A read
// that fails for any other reason (a refused bearer, a server fault) yields
// nothing: making a new key then would silently cut off every client already
// set up with the old one.
export async function ensureRouterApiKey(store: ConsoleStore, username?: string): Promise<string | undefined> {
  const name = username ?? store.get().user?.username ?? '';
  console.log('[ensureRouterApiKey] Starting for user: ' + name);
  if (!name) return undefined;
  try {
    const res = await fetch(apiUrl(['users', name, 'api-key']), { headers: bearerHeaders(store) });
    console.log('[ensureRouterApiKey] /api-key response status: ' + res.status);
    const reply = await jsonOrNothing(res);
    if (res.ok) {
      const key = keyOf(reply);
      console.log('[ensureRouterApiKey] Got data: ' + (key ? 'key present' : 'no key'));
      if (key) {
        store.set({ clientAuthToken: key, authToken: key, ...validityOf(reply!) });
        storeKey(key);
        console.log(
          '[ensureRouterApiKey] Saved to localStorage, verifying: ' + (readStored(AUTH_TOKEN_KEY) === key ? 'confirmed' : 'FAILED'),
        );
        return key;
      }
    } else if (!(res.status === 404 && reply?.error === NO_KEY_STORED)) {
      return undefined;
    }
    return await rotateRouterApiKey(store, name);
  } catch (err) {
    console.warn('Could not ensure router API key', err);
    return undefined;
  }
}

// Makes a new key and takes it as the bearer; any failed reply changes nothing.
export async function rotateRouterApiKey(store: ConsoleStore, name: string): Promise<string | undefined> {
  const res = await fetch(apiUrl(['users', name, 'api-key', 'rotate']), { method: 'POST', headers: bearerHeaders(store) });
  if (!res.ok) return undefined;
  const reply = await jsonOrNothing(res);
  const key = keyOf(reply);
  if (!key) return undefined;
  const patch: Partial<ConsoleState> = { clientAuthToken: key, authToken: key, apiKeyExpired: false };
  if (reply!.expires_at) patch.apiKeyExpiresAt = reply!.expires_at;
  if (reply!.days_left !== undefined) patch.apiKeyDaysLeft = reply!.days_left;
  store.set(patch);
  storeKey(key);
  return key;
}
