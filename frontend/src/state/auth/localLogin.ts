import { detectBackend, getApiBaseUrl } from '../../lib/backend';
import { type Json } from '../../lib/json';
import { apiUrl } from '../../lib/paths';
import { isInsideShell } from '../../lib/shell';

export const ATTEMPTS_INSIDE_SHELL = 10;
export const ATTEMPT_GAP_MS = 1_500;

// Answers that will not change by asking again; asking again would only run
// into the backend's sign-in limit.
const FINAL_STATUSES = new Set([401, 409, 429]);

export interface LocalLoginOutcome {
  reply?: Json;
  // The last refusal, when the backend answered at all.
  status?: number;
  body?: Json;
}

export interface Credentials {
  username: string;
  password: string;
  email: string;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function bodyOf(res: Response): Promise<Json | undefined> {
  try {
    return (await res.json()) as Json;
  } catch {
    return undefined;
  }
}

// Signs in to the local backend. Inside the desktop program the backend may
// still be starting or may have moved to another port, so it is asked up to
// ten times, looking for the port before each repeat.
export async function localLogin(credentials: Credentials): Promise<LocalLoginOutcome> {
  const attempts = isInsideShell() ? ATTEMPTS_INSIDE_SHELL : 1;
  let outcome: LocalLoginOutcome = {};
  for (let attempt = 1; attempt <= attempts; attempt++) {
    if (attempt > 1) {
      await sleep(ATTEMPT_GAP_MS);
      await detectBackend();
    }
    try {
      const res = await fetch(apiUrl(['auth', 'login']), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(credentials),
      });
      if (res.ok) return { reply: (await res.json()) as Json };
      console.warn(`Local login attempt ${attempt} failed (status ${res.status})`);
      outcome = { status: res.status, body: await bodyOf(res) };
      if (FINAL_STATUSES.has(res.status)) return outcome;
    } catch (err) {
      console.warn(`Local login attempt ${attempt} failed:`, err);
    }
  }
  return outcome;
}

export function unreachableText(): string {
  return `Cannot reach the local service at ${getApiBaseUrl()}. It may still be starting; sign in again in a moment.`;
}
