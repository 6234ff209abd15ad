import { isInsideShell } from './shell';

export const DEFAULT_PORT = 4242;
export const DEFAULT_API_BASE_URL = `http://localhost:${DEFAULT_PORT}`;

// WebKitGTK cannot fetch file addresses, so the shell serves the backend's
// port file under its own scheme.
export const PORT_FILE_URL = 'velnora://localhost/__shell/port.json';

// Page-wide, not rendered: requests built after a change use the new value.
let apiBaseUrl = DEFAULT_API_BASE_URL;

export function getApiBaseUrl(): string {
  return apiBaseUrl;
}

export function setApiBaseUrl(url: string): void {
  apiBaseUrl = url;
}

// The port file is written by the backend, but its value ends up in every
// request address, so only a real port number is taken from it.
function portFrom(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && /^\d+$/.test(value.trim()) ? Number(value) : 0;
  return Number.isInteger(n) && n > 0 && n <= 65535 ? n : DEFAULT_PORT;
}

export async function detectBackend(): Promise<void> {
  if (!isInsideShell()) return;
  try {
    const res = await fetch(PORT_FILE_URL);
    if (!res.ok) return;
    const body: unknown = await res.json();
    const port = portFrom(body !== null && typeof body === 'object' ? (body as { port?: unknown }).port : undefined);
    apiBaseUrl = `http://127.0.0.1:${port}`;
    console.log('[Frontend] Detected backend running on port: ' + port);
  } catch {
    console.warn('[Frontend] Could not read port config, using default 4242');
  }
}
