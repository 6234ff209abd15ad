import { recordList } from '../lib/decode';
import { type Json } from '../lib/json';

function firstText(...values: unknown[]): string {
  for (const v of values) if (typeof v === 'string' && v !== '') return v;
  return '';
}

// The backend sends interaction records with upper-camel-case keys; the views
// read one form: the record gains its time and both costs in snake case.
export function normalizeInteraction(record: Json): Json {
  return {
    ...record,
    timestamp: firstText(record.timestamp, record.Timestamp, record.created_at, record.CreatedAt),
    actual_cost_cents: record.actual_cost_cents ?? record.ActualCostCents ?? 0,
    estimated_cost_cents: record.estimated_cost_cents ?? record.EstimatedCostCents ?? 0,
  };
}

export function normalizeInteractions(list: unknown): Json[] {
  return recordList(list, 'interactions', ['ModelID', 'Provider', 'model_id', 'provider']).map(normalizeInteraction);
}
