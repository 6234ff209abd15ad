import { cloudBaseUrl } from './shell';
import { AUTH_TOKEN_KEY, readStored } from './storage';

const LOCAL_RUNTIME_LIMIT_MS = 5_000;
const DEFAULT_LIMIT_MS = 10_000;

// The in-memory bearer lives in the application state; the state registers
// how to read it so this helper stays free of any view.
let memoryAuthToken: () => string = () => '';

export function setMemoryAuthTokenSource(source: () => string): void {
  memoryAuthToken = source;
}

function chooseBearer(): string {
  const memory = memoryAuthToken();
  const stored = readStored(AUTH_TOKEN_KEY);
  const chosen = stored || memory;
  console.log(
    `[fetchJson] authToken state: ${memory ? 'set' : 'empty'}, localStorage: ${stored ? 'set' : 'empty'}, using: ${chosen ? 'yes' : 'no'}`,
  );
  return chosen;
}

// With no cloud service configured the base is empty, and every address would
// "begin with" it: only a real base marks an address as the cloud's.
export function isCloudAddress(url: string): boolean {
  const cloud = cloudBaseUrl();
  return cloud !== '' && url.startsWith(cloud);
}

// Yields the parsed JSON of a 2xx reply, or undefined on any failure; never throws.
export async function fetchJson<T = any>(url: string, options: RequestInit = {}): Promise<T | undefined> {
  const headers = new Headers(options.headers);
  const token = chooseBearer();
  if (token && !isCloudAddress(url)) headers.set('Authorization', `Bearer ${token}`);

  const method = options.method ?? 'GET';
  const controller = new AbortController();
  const limit = url.includes('/api/ollama/') ? LOCAL_RUNTIME_LIMIT_MS : DEFAULT_LIMIT_MS;
  const timer = setTimeout(() => controller.abort(), limit);
  try {
    const res = await fetch(url, { ...options, headers, signal: controller.signal });
    clearTimeout(timer);
    console.log(`[fetchJson] ${method} ${url} -> ${res.status}`);
    if (!res.ok) {
      const text = await res.text();
      console.error(`[fetchJson] Error response (${res.status}):`, text);
      throw new Error(`${res.status}: ${text}`);
    }
    return (await res.json()) as T;
  } catch (err) {
    clearTimeout(timer);
    console.error('[fetchJson] Request failed:', err);
    return undefined;
  }
}
