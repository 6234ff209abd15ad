import { vi } from 'vitest';

export interface FakeReply {
  status?: number;
  body?: unknown;
  // Milliseconds before the status and headers arrive.
  delayMs?: number;
  // Milliseconds the body read takes after that.
  bodyDelayMs?: number;
  // A network failure instead of a reply.
  fail?: boolean;
  statusText?: string;
  // Replies with a non-text body say they are JSON unless told otherwise.
  headers?: Record<string, string>;
}

export interface Call {
  url: string;
  init: RequestInit;
}

function sleep(ms: number, signal?: AbortSignal | null): Promise<void> {
  return new Promise((resolve, reject) => {
    if (ms <= 0) return resolve();
    const t = setTimeout(resolve, ms);
    signal?.addEventListener('abort', () => {
      clearTimeout(t);
      reject(new DOMException('The operation was aborted.', 'AbortError'));
    });
  });
}

function makeResponse(reply: FakeReply): Response {
  const status = reply.status ?? 200;
  const raw = typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body ?? {});
  const readBody = async () => {
    await sleep(reply.bodyDelayMs ?? 0);
    return raw;
  };
  const headers = new Headers(reply.headers ?? (typeof reply.body === 'string' ? {} : { 'content-type': 'application/json' }));
  return {
    status,
    ok: status >= 200 && status < 300,
    statusText: reply.statusText ?? '',
    headers,
    text: readBody,
    json: async () => JSON.parse(await readBody()),
    clone: () => makeResponse(reply),
  } as unknown as Response;
}

// A stand-in for the page's fetch: a route function picks the reply for each
// request; every call is recorded with its options.
export function installFakeFetch(route: (url: string, init: RequestInit) => FakeReply | undefined) {
  const calls: Call[] = [];
  const fake = vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = String(input);
    calls.push({ url, init });
    const reply = route(url, init) ?? { fail: true };
    await sleep(reply.delayMs ?? 0, init.signal);
    if (reply.fail) throw new TypeError('Failed to fetch');
    return makeResponse(reply);
  });
  vi.stubGlobal('fetch', fake);
  return { calls, fake };
}

export function headerOf(call: Call, name: string): string | null {
  return new Headers(call.init.headers).get(name);
}

// Every text written to the developer console during a test.
export function captureConsole() {
  const lines: string[] = [];
  const keep = (...args: unknown[]) => {
    lines.push(args.map((a) => (a instanceof Error ? a.message : typeof a === 'string' ? a : JSON.stringify(a))).join(' '));
  };
  for (const level of ['log', 'warn', 'error', 'info', 'debug'] as const) {
    vi.spyOn(console, level).mockImplementation(keep);
  }
  return lines;
}
