import { type Json } from '../../lib/json';
import { interactionTime, modelIdOf } from './interactionFields';

export interface UsagePoint {
  date: string;
  requests: number;
}

export interface ModelPoint {
  name: string;
  requests: number;
}

// Requests per UTC calendar date, oldest first; dates without requests have no point.
export function usageTrends(inPeriod: Json[]): UsagePoint[] {
  const counts = new Map<string, number>();
  for (const i of inPeriod) {
    const t = interactionTime(i);
    if (Number.isNaN(t)) continue;
    const date = new Date(t).toISOString().slice(0, 10);
    counts.set(date, (counts.get(date) ?? 0) + 1);
  }
  return [...counts].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([date, requests]) => ({ date, requests }));
}

// Requests per model in the order models first occur, newest first.
export function modelPerformance(inPeriod: Json[]): ModelPoint[] {
  const counts = new Map<string, number>();
  for (const i of inPeriod) {
    const id = modelIdOf(i);
    if (id) counts.set(id, (counts.get(id) ?? 0) + 1);
  }
  return [...counts].map(([name, requests]) => ({ name, requests }));
}
