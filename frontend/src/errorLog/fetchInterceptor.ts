// Loaded on its own, after sign-in: it imports nothing and reaches the
// collector only through window.LogError.

const SERVICE_NAME = 'marvetide-frontend';

let savedFetch: typeof window.fetch | undefined;

function addressOf(input: unknown): string {
  if (typeof input === 'string') return input;
  if (typeof Request !== 'undefined' && input instanceof Request) return input.url;
  if (input instanceof URL) return input.toString();
  return '';
}

function methodOf(input: unknown, init: RequestInit | undefined): string {
  if (init?.method) return init.method;
  if (typeof Request !== 'undefined' && input instanceof Request && input.method) return input.method;
  return 'GET';
}

function truthy(value: unknown): boolean {
  return value !== undefined && value !== null && value !== '' && value !== 0 && value !== false;
}

// The reply's own explanation beats the bare status line when it gives one.
async function failureMessage(res: Response, method: string, address: string): Promise<string> {
  let message = `${method} ${address} failed with ${res.status} ${res.statusText || 'Unknown error'}`;
  if (!(res.headers.get('content-type') ?? '').includes('application/json')) return message;
  try {
    const body: unknown = await res.clone().json();
    if (body !== null && typeof body === 'object') {
      const { error, message: text } = body as { error?: unknown; message?: unknown };
      if (truthy(error)) message = `${method} ${address}: ${error}`;
      else if (truthy(text)) message = `${method} ${address}: ${text}`;
    }
  } catch {
    /* an unreadable body leaves the status line */
  }
  return message;
}

async function reportingFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const address = addressOf(input);
  const method = methodOf(input, init);
  let res: Response;
  try {
    res = await savedFetch!.call(window, input, init);
  } catch (err) {
    // Also for the log route itself: the collector's de-duplication keeps a
    // backend that is down from feeding this loop.
    window.LogError?.(err instanceof Error ? err : new Error(String(err)), {
      severity: 'error',
      service_name: SERVICE_NAME,
      request_path: address,
      status_code: 0,
    });
    throw err;
  }
  // A refused report is the collector's own business: reporting it would only
  // queue another report of the same kind.
  if (!res.ok && !address.includes('/api/v1/logs')) {
    const severity = res.status === 401 || res.status === 403 ? 'warning' : 'error';
    const message = await failureMessage(res, method, address);
    window.LogError?.(new Error(message), { severity, service_name: SERVICE_NAME, request_path: address, status_code: res.status });
  }
  return res;
}

export function installFetchInterceptor(): void {
  if (typeof window.fetch !== 'function') return;
  // Saved once only, so a second install never wraps the wrapper.
  savedFetch ??= window.fetch;
  window.fetch = reportingFetch;
}

export function uninstallFetchInterceptor(): void {
  if (savedFetch) window.fetch = savedFetch;
}
