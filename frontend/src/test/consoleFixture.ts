import { DEFAULT_API_BASE_URL, setApiBaseUrl } from '../lib/backend';
import { initialConsoleState } from '../state/consoleState';
import { type ConsoleStore, createConsoleStore } from '../state/consoleStore';

export const API = 'http://localhost:4242';
export const CLOUD = 'https://cloud.example.test';

// A fresh store with a signed-in user, as after a successful sign-in.
export function signedInStore(username = 'ann', email = 'ann@example.com'): ConsoleStore {
  setApiBaseUrl(DEFAULT_API_BASE_URL);
  return createConsoleStore({ ...initialConsoleState(), user: { username, email }, authStatus: 'authenticated', session: 1 });
}

export function freshStore(): ConsoleStore {
  setApiBaseUrl(DEFAULT_API_BASE_URL);
  return createConsoleStore(initialConsoleState());
}
