import { AUTH_TOKEN_KEY, readStored } from '../../lib/storage';
import { type ConsoleStore } from '../consoleStore';

// The bearer of the sign-in's own requests: the one fetchJson would choose.
export function currentBearer(store: ConsoleStore): string {
  return readStored(AUTH_TOKEN_KEY) || store.get().authToken;
}

export function bearerHeaders(store: ConsoleStore): Record<string, string> {
  const token = currentBearer(store);
  return token ? { Authorization: `Bearer ${token}` } : {};
}

// Cloud session tokens begin so; the router API key never does.
export function isCloudSessionToken(token: string): boolean {
  return token.startsWith('eyJ');
}
