import { type Json } from '../../lib/json';
import { interactionCostCents } from '../../lib/money';
import { type Baseline } from './baseline';
import { inputTokens, latencyMs, outputTokens } from './interactionFields';

export interface DashboardFigures {
  totalRequests: number;
  totalCost: number;
  moneySaved: number;
  avgLatency: number;
  models: Json[];
  baselineModelName: string;
  requestsChange: number | null;
  costChange: number | null;
  savedChange: number | null;
  latencyChange: number | null;
}

// Whole percent, halves toward positive infinity (so -2.5 gives -2).
export function percentChange(current: number, previous: number): number | null {
  if (previous <= 0) return current > 0 ? 100 : null;
  return Math.round(((current - previous) / previous) * 100);
}

const sum = (values: number[]) => values.reduce((a, b) => a + b, 0);

function baselineCost(i: Json, b: Baseline): number {
  return (inputTokens(i) / 1e6) * b.inputPer1M + (outputTokens(i) / 1e6) * b.outputPer1M;
}

const actualCost = (i: Json) => interactionCostCents(i) / 100;

function meanPositiveLatency(list: Json[]): number {
  const positive = list.map(latencyMs).filter((l) => l > 0);
  return positive.length ? sum(positive) / positive.length : 0;
}

export function dashboardFigures(stats: Json[], inPeriod: Json[], previous: Json[], baseline: Baseline): DashboardFigures {
  if (stats.length === 0) {
    return {
      totalRequests: 0,
      totalCost: 0,
      moneySaved: 0,
      avgLatency: 0,
      models: [],
      baselineModelName: '',
      requestsChange: null,
      costChange: null,
      savedChange: null,
      latencyChange: null,
    };
  }
  const n = (v: unknown) => Number(v) || 0;
  const periodCost = sum(inPeriod.map(actualCost));
  // Each interaction saves at least nothing: a dearer one does not offset others.
  const moneySaved = sum(inPeriod.map((i) => Math.max(0, baselineCost(i, baseline) - actualCost(i))));
  const previousCost = sum(previous.map(actualCost));
  // Over the previous period the sums are clamped once, so dearer ones do offset.
  const previousSaved = Math.max(0, sum(previous.map((i) => baselineCost(i, baseline))) - previousCost);
  return {
    totalRequests: sum(stats.map((s) => n(s.request_count))),
    totalCost: sum(stats.map((s) => n(s.total_cost_cents))) / 100,
    moneySaved,
    avgLatency: Math.round(sum(stats.map((s) => n(s.avg_latency_ms))) / stats.length),
    models: stats,
    baselineModelName: baseline.name,
    requestsChange: percentChange(inPeriod.length, previous.length),
    costChange: percentChange(periodCost, previousCost),
    savedChange: percentChange(moneySaved, previousSaved),
    latencyChange: percentChange(meanPositiveLatency(inPeriod), meanPositiveLatency(previous)),
  };
}
