import { type Json } from '../../lib/json';
import { type Period } from '../../state/consoleState';
import { interactionTime } from './interactionFields';

const DAY_MS = 86_400_000;
const PERIOD_DAYS: Record<Exclude<Period, 'today'>, number> = { week: 7, month: 30, '3months': 90 };

function localMidnight(now: number): number {
  const d = new Date(now);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

// Length of the selected period: since local midnight for "today".
export function periodLength(period: Period, now: number): number {
  return period === 'today' ? now - localMidnight(now) : PERIOD_DAYS[period] * DAY_MS;
}

// From the period's start on, with no upper bound: an interaction dated after
// now still counts; one without a readable time counts nowhere.
export function periodInteractions(interactions: Json[], period: Period, now: number): Json[] {
  const start = now - periodLength(period, now);
  return interactions.filter((i) => interactionTime(i) >= start);
}

// The span of the same length just before: [now - 2L, now - L).
export function previousPeriodInteractions(interactions: Json[], period: Period, now: number): Json[] {
  const length = periodLength(period, now);
  return interactions.filter((i) => {
    const t = interactionTime(i);
    return t >= now - 2 * length && t < now - length;
  });
}
