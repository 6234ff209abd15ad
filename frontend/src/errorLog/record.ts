// One captured failure of the console. The fields without a leading
// underscore are what goes over the wire; the others stay in the page.
export interface ErrorLogRecord {
  error_message: string;
  severity: string;
  service_name: string;
  request_path?: string;
  status_code?: number;
  stack_trace?: string;
  timestamp: string;
  _hash: string;
  _firstSeen: number;
  _id: string;
}

// What a caller of LogError may say about the failure; each key replaces the
// record's default.
export interface ErrorContext {
  severity?: string;
  service_name?: string;
  request_path?: string;
  status_code?: number;
  stack_trace?: string;
}

export type WireRecord = Omit<ErrorLogRecord, '_hash' | '_firstSeen' | '_id'>;

export interface RecordLimits {
  maxMessageLen: number;
  maxStackLen: number;
  maxServiceLen: number;
  maxPathLen: number;
}

export const DEFAULT_SERVICE_NAME = 'marvetide-frontend';

export function truncate(text: string, limit?: number): string {
  if (!text || !limit) return text;
  return text.length > limit ? text.slice(0, limit) : text;
}

// A secret run is long enough to be a key rather than a word; the label
// before it stays so the report still says what was there.
const SECRET_RUN = '[A-Za-z0-9_-]{12,}';
const SECRET_PATTERNS = [
  new RegExp(`(api_key\\s*[:=]\\s*)${SECRET_RUN}`, 'gi'),
  new RegExp(`(Authorization:\\s*Bearer\\s*)${SECRET_RUN}`, 'gi'),
  new RegExp(`(X-API-Key:\\s*)${SECRET_RUN}`, 'gi'),
];

export function redact(text: string): string {
  return SECRET_PATTERNS.reduce((out, pattern) => out.replace(pattern, '$1[REDACTED]'), text);
}

export function extractMessage(failure: unknown): string {
  if (failure === undefined || failure === null || failure === '') return 'Unknown error';
  if (failure instanceof Error) return failure.message || 'Error';
  if (typeof failure === 'string') return failure;
  try {
    const json = JSON.stringify(failure);
    if (json !== undefined) return json;
  } catch {
    /* circular or not serialisable: the plain text form below */
  }
  return String(failure);
}

export function extractStack(failure: unknown): string {
  return failure instanceof Error ? (failure.stack ?? '') : '';
}

export function prepareRecord(failure: unknown, context: ErrorContext, limits: RecordLimits, now: number): WireRecord {
  const record: WireRecord = {
    error_message: truncate(redact(extractMessage(failure)), limits.maxMessageLen),
    severity: context.severity || 'error',
    service_name: truncate(context.service_name || DEFAULT_SERVICE_NAME, limits.maxServiceLen),
    timestamp: new Date(now).toISOString(),
  };
  const path = truncate(context.request_path ?? window.location.pathname, limits.maxPathLen);
  if (path) record.request_path = path;
  if (context.status_code !== undefined && context.status_code !== null) record.status_code = context.status_code;
  const stack = truncate(redact(context.stack_trace ?? extractStack(failure)), limits.maxStackLen);
  if (stack) record.stack_trace = stack;
  return record;
}

// Java-style string hash over UTF-16 code units, wrapping as a signed 32-bit
// integer: cheap, stable across reloads, and good enough to spot repeats.
export function hashText(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(31, h) + text.charCodeAt(i)) | 0;
  return String(h);
}

export function hashRecord(record: Pick<WireRecord, 'error_message' | 'severity' | 'service_name' | 'request_path'>): string {
  return hashText([record.error_message, record.severity, record.service_name, record.request_path ?? ''].join('|'));
}

export function recordId(now: number): string {
  return `err_${now}_${Math.random().toString(36).slice(2, 11)}`;
}

// The sent form: keys in their fixed order, absent fields left out, and the
// page's own bookkeeping (hash, first sighting, id) never included.
export function wireRecord(record: WireRecord): WireRecord {
  return {
    error_message: record.error_message,
    severity: record.severity || 'error',
    service_name: record.service_name,
    ...(record.request_path !== undefined && { request_path: record.request_path }),
    ...(record.status_code !== undefined && { status_code: record.status_code }),
    ...(record.stack_trace !== undefined && { stack_trace: record.stack_trace }),
    timestamp: record.timestamp,
  };
}
