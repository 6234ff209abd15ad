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

export type FetchResult<T> = { ok: true; body: T } | { ok: false; error: string };

// What the backend said when it refused: the "error" or "message" of a JSON
// body, else the text of a body that is not JSON, else the status.
export function refusalText(status: number, body: string): string {
  try {
    const parsed: unknown = JSON.parse(body);
    if (parsed !== null && typeof parsed === 'object') {
      const said = (parsed as Record<string, unknown>).error ?? (parsed as Record<string, unknown>).message;
      return typeof said === 'string' && said !== '' ? said : `status ${status}`;
    }
  } catch {
    /* not JSON: the text itself is the reason */
  }
  return body.trim() || `status ${status}`;
}

function failureText(err: unknown): string {
  if (err instanceof DOMException && err.name === 'AbortError') return 'the backend did not answer in time';
  if (err instanceof SyntaxError) return 'the backend answered with something that is not JSON';
  if (err instanceof TypeError) return 'cannot reach the backend';
  return err instanceof Error ? err.message : String(err);
}

// The parsed JSON of a 2xx reply, or why there is none; never throws.
export async function fetchResult<T = any>(url: string, options: RequestInit = {}): Promise<FetchResult<T>> {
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
      return { ok: false, error: refusalText(res.status, text) };
    }
    return { ok: true, body: (await res.json()) as T };
  } catch (err) {
    clearTimeout(timer);
    console.error('[fetchJson] Request failed:', err);
    return { ok: false, error: failureText(err) };
  }
}

// The parsed JSON of a 2xx reply, or undefined on any failure; for reads
// whose failure the caller shows no differently from an empty answer.
export async function fetchJson<T = any>(url: string, options: RequestInit = {}): Promise<T | undefined> {
  const result = await fetchResult<T>(url, options);
  return result.ok ? result.body : undefined;
}
