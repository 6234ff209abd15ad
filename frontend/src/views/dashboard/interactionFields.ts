import { type Json } from '../../lib/json';

// The dashboard reads each field under its snake-case key, falling back to
// the upper-camel-case key when the first is missing, zero or empty.
function field(i: Json, snake: string, camel: string): unknown {
  const v = i[snake];
  return v === undefined || v === null || v === 0 || v === '' ? i[camel] : v;
}

function numberOf(value: unknown): number {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

export function interactionTime(i: Json): number {
  for (const [snake, camel] of [
    ['timestamp', 'Timestamp'],
    ['created_at', 'CreatedAt'],
  ] as const) {
    const t = field(i, snake, camel);
    if (typeof t === 'string' && t !== '') return Date.parse(t);
  }
  return Number.NaN;
}

export const inputTokens = (i: Json) => numberOf(field(i, 'estimated_tokens', 'EstimatedTokens'));
export const outputTokens = (i: Json) => numberOf(field(i, 'actual_output_tokens', 'ActualOutputTokens'));
export const latencyMs = (i: Json) => numberOf(field(i, 'latency_ms', 'LatencyMs'));
export function modelIdOf(i: Json): string {
  const id = field(i, 'model_id', 'ModelID');
  return typeof id === 'string' ? id : '';
}
