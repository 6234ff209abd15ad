import { isObject } from '../lib/json';
import { apiUrl } from '../lib/paths';
import { AUTH_TOKEN_KEY, CLIENT_AUTH_TOKEN_KEY, CLOUD_JWT_KEY, ERROR_LOG_KEY, localStore, readStored, removeStored } from '../lib/storage';
import {
  type ErrorContext,
  type ErrorLogRecord,
  type RecordLimits,
  hashRecord,
  prepareRecord,
  recordId,
  wireRecord,
} from './record';

export interface LogCollectorOptions extends RecordLimits {
  // Where records are posted, asked at each send: the backend may move to
  // another port after the collector was made.
  endpoint: () => string;
  maxBuffer: number;
  maxPerHour: number;
  dedupWindowMs: number;
  maxStoredErrors: number;
  storageTTLDays: number;
  apiKey?: string;
}

const DAY_MS = 86_400_000;
const HOUR_MS = 3_600_000;
const FIRST_RETRY_MS = 1_000;
export const MAX_RETRY_MS = 300_000;

// The backend that discovery found, never a fixed port: a report carries the
// router key and the cloud credentials, and must reach no other listener.
export function logForwardUrl(): string {
  return apiUrl(['v1', 'logs', 'forward']);
}

export const DEFAULT_OPTIONS: LogCollectorOptions = {
  endpoint: logForwardUrl,
  maxBuffer: 200,
  maxPerHour: 20,
  dedupWindowMs: 600_000,
  maxStoredErrors: 50,
  storageTTLDays: 7,
  maxMessageLen: 2_000,
  maxStackLen: 10_000,
  maxServiceLen: 100,
  maxPathLen: 500,
};

// The cloud account password lives only in the application state; the state
// registers how to read it, so the collector never holds a copy.
let cloudPassword: () => string = () => '';

export function setCloudPasswordSource(source: () => string): void {
  cloudPassword = source;
}

function isStoredRecord(value: unknown): value is ErrorLogRecord {
  return value !== null && typeof value === 'object' && typeof (value as ErrorLogRecord)._firstSeen === 'number';
}

function droppedReason(body: string): string | undefined {
  try {
    const reply: unknown = JSON.parse(body);
    if (!isObject(reply) || reply.status !== 'dropped') return undefined;
    return typeof reply.reason === 'string' && reply.reason !== '' ? reply.reason : 'dropped by the backend';
  } catch {
    return undefined;
  }
}

// Keeps the console's own failures, bounded and de-duplicated, and forwards
// each through the backend; failed posts wait for a retry pass.
export class LogCollector {
  readonly STORAGE_KEY = ERROR_LOG_KEY;
  opts: LogCollectorOptions;
  buffer: ErrorLogRecord[] = [];
  hourlyCount = 0;
  hourStart: number;
  retryDelayMs = FIRST_RETRY_MS;
  shuttingDown = false;

  constructor(options: Partial<LogCollectorOptions> = {}) {
    this.opts = { ...DEFAULT_OPTIONS, ...options };
    this.hourStart = Date.now();
    this.loadFromStorage();
  }

  logError(failure: unknown, context: ErrorContext = {}): void {
    if (this.shuttingDown) return;
    const now = Date.now();
    const prepared = prepareRecord(failure, context, this.opts, now);
    const record: ErrorLogRecord = { ...prepared, _hash: hashRecord(prepared), _firstSeen: now, _id: recordId(now) };
    if (this.buffer.some((r) => r._hash === record._hash && now - r._firstSeen < this.opts.dedupWindowMs)) return;
    this.recalcHourly();
    if (this.hourlyCount >= this.opts.maxPerHour) return;
    if (this.buffer.length >= this.opts.maxBuffer) this.buffer.shift();
    this.buffer.push(record);
    this.saveToStorage();
    this.send(record).catch(() => this.scheduleRetry());
  }

  async send(record: ErrorLogRecord): Promise<void> {
    this.recalcHourly();
    const bearer = readStored(AUTH_TOKEN_KEY) || readStored(CLIENT_AUTH_TOKEN_KEY) || this.opts.apiKey || '';
    if (!bearer) throw new Error('Log send failed: missing router API key');
    const headers: Record<string, string> = { 'Content-Type': 'application/json', Authorization: `Bearer ${bearer}` };
    const jwt = readStored(CLOUD_JWT_KEY);
    if (jwt) headers['X-Cloud-JWT'] = jwt;
    const password = cloudPassword();
    if (password) headers['X-Cloud-Password'] = password;
    const res = await window.fetch(this.opts.endpoint(), { method: 'POST', headers, body: JSON.stringify(wireRecord(record)) });
    if (!res.ok) throw new Error(`Log send failed: ${res.status}`);
    // The backend answers 200 also when it did not pass the record on; such a
    // record was not sent and stays for the next try.
    const dropped = droppedReason(await res.text());
    if (dropped !== undefined) throw new Error(`Log send failed: ${dropped}`);
    this.hourlyCount++;
    this.buffer = this.buffer.filter((r) => r !== record);
    this.retryDelayMs = FIRST_RETRY_MS;
  }

  getBuffer(): ErrorLogRecord[] {
    return [...this.buffer];
  }

  clearBuffer(): void {
    this.buffer = [];
    removeStored(this.STORAGE_KEY);
  }

  updateApiKey(key: string): void {
    this.opts.apiKey = key;
  }

  shutdown(): void {
    this.shuttingDown = true;
    this.saveToStorage();
    this.buffer = [];
    window.__uninstallFetchInterceptor?.();
  }

  recalcHourly(): void {
    const now = Date.now();
    if (now - this.hourStart >= HOUR_MS) {
      this.hourStart = now;
      this.hourlyCount = 0;
    }
  }

  // One pass over what is buffered when it fires; it never schedules another,
  // so a backend that stays down costs one timer per newly accepted record.
  scheduleRetry(): void {
    if (this.shuttingDown) return;
    setTimeout(() => {
      if (this.shuttingDown) return;
      for (const record of [...this.buffer]) {
        this.send(record).catch(() => {
          this.retryDelayMs = Math.min(this.retryDelayMs * 2, MAX_RETRY_MS);
        });
      }
    }, Math.min(this.retryDelayMs, MAX_RETRY_MS));
  }

  private storable(records: unknown[]): ErrorLogRecord[] {
    const now = Date.now();
    const fresh = records.filter(isStoredRecord).filter((r) => now - r._firstSeen < this.opts.storageTTLDays * DAY_MS);
    return fresh.sort((a, b) => a._firstSeen - b._firstSeen).slice(-this.opts.maxStoredErrors);
  }

  loadFromStorage(): void {
    const stored = readStored(this.STORAGE_KEY);
    if (!stored) return;
    try {
      const parsed: unknown = JSON.parse(stored);
      if (!Array.isArray(parsed)) throw new TypeError('stored error log is not a list');
      this.buffer = this.storable(parsed);
    } catch (err) {
      console.error('Failed to load errors from storage:', err);
      this.buffer = [];
    }
  }

  saveToStorage(): void {
    const storage = localStore();
    if (!storage) return;
    try {
      storage.setItem(this.STORAGE_KEY, JSON.stringify(this.storable(this.buffer)));
    } catch (err) {
      console.error('Failed to save errors to storage:', err);
      removeStored(this.STORAGE_KEY);
    }
  }
}
