// Every key the console keeps in browser storage; nothing else is stored.
export const AUTH_TOKEN_KEY = 'velnoraAuthToken';
export const CLIENT_AUTH_TOKEN_KEY = 'velnoraClientAuthToken';
export const CLOUD_JWT_KEY = 'velnoraCloudJWT';
export const ERROR_LOG_KEY = 'marvetide_error_log';

// The page's local storage, or undefined where the page has none (or may not
// touch it); for callers that must see a refused write themselves.
export function localStore(): Storage | undefined {
  try {
    return window.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

// Storage can be unavailable (private modes, a full quota); the console then
// carries on with its in-memory values.
export function readStored(key: string): string {
  try {
    return window.localStorage.getItem(key) ?? '';
  } catch {
    return '';
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    /* in-memory values still hold */
  }
}

export function removeStored(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    /* nothing to remove */
  }
}

// Writes the value, or removes the key when the value is empty.
export function mirrorStored(key: string, value: string): void {
  if (value) writeStored(key, value);
  else removeStored(key);
}
