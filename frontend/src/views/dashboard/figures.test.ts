import { describe, expect, it } from 'vitest';
import { type Json } from '../../lib/json';
import { type Period } from '../../state/consoleState';
import { resolveBaseline } from './baseline';
import { changeBadge, costSavedHint, formatSaved, formatStatCost } from './format';
import { dashboardFigures, percentChange } from './figures';
import { localRuntimeSummary } from './localSummary';
import { periodInteractions, previousPeriodInteractions } from './period';
import { modelPerformance, usageTrends } from './series';

const NOW = Date.parse('2026-03-10T12:00:00Z');
const DAY = 86_400_000;
const at = (msAgo: number) => new Date(NOW - msAgo).toISOString();
const GPT4O = { inputPer1M: 2.5, outputPer1M: 10, name: 'GPT-4o' };

describe('percentChange', () => {
  it.each([
    [5, 0, 100],
    [0, 0, null],
    [0, -1, null],
    [3, 4, -25],
    [4, 4, 0],
    [97.5, 100, -2],
    [102.5, 100, 3],
    [1, 3, -67],
  ])('(%s, %s) = %s', (current, previous, expected) => expect(percentChange(current, previous)).toBe(expected));
});

describe('period windows', () => {
  const list: Json[] = [
    { ID: 'future', timestamp: at(-DAY) },
    { ID: '1h', Timestamp: at(3_600_000) },
    { ID: '6d', created_at: at(6 * DAY) },
    { ID: '8d', CreatedAt: at(8 * DAY) },
    { ID: '29d', timestamp: at(29 * DAY) },
    { ID: '45d', timestamp: at(45 * DAY) },
    { ID: '89d', timestamp: at(89 * DAY) },
    { ID: '120d', timestamp: at(120 * DAY) },
    { ID: 'no-time', timestamp: 'not a time' },
    { ID: 'empty-snake', timestamp: '', Timestamp: at(2 * DAY) },
  ];
  it.each<[Period, string[], string[]]>([
    ['week', ['future', '1h', '6d', 'empty-snake'], ['8d']],
    ['month', ['future', '1h', '6d', '8d', '29d', 'empty-snake'], ['45d']],
    ['3months', ['future', '1h', '6d', '8d', '29d', '45d', '89d', 'empty-snake'], ['120d']],
  ])('%s', (period, current, previous) => {
    expect(periodInteractions(list, period, NOW).map((i) => i.ID)).toEqual(current);
    expect(previousPeriodInteractions(list, period, NOW).map((i) => i.ID)).toEqual(previous);
  });

  it('"today" shortly after local midnight compares with the same span before it', () => {
    const midnight = new Date(2026, 2, 10, 0, 0, 0, 0).getTime();
    const now = midnight + 10 * 60_000;
    const list = [
      { ID: 'after', timestamp: new Date(midnight + 5 * 60_000).toISOString() },
      { ID: 'just-before', timestamp: new Date(midnight - 5 * 60_000).toISOString() },
      { ID: 'earlier', timestamp: new Date(midnight - 15 * 60_000).toISOString() },
    ];
    expect(periodInteractions(list, 'today', now).map((i) => i.ID)).toEqual(['after']);
    expect(previousPeriodInteractions(list, 'today', now).map((i) => i.ID)).toEqual(['just-before']);
  });
});

describe('cost baseline', () => {
  const catalogue = [
    { model_id: 'Anthropic/Claude-X', input_cost_per_1m: 3, output_cost_per_1m: 15 },
    { model_id: 'openai/gpt-4o', input_cost_per_1m: 2.5, output_cost_per_1m: 10 },
    { model_id: 'free/none', input_cost_per_1m: 0, output_cost_per_1m: 0 },
    { model_id: 'tiny/per-token', input_cost_per_1m: 0.0000025, output_cost_per_1m: 0.00001 },
  ];
  it.each<[string, string, Json | null, ReturnType<typeof resolveBaseline>]>([
    ['chosen model, case-blind', 'anthropic/claude-x', null, { inputPer1M: 3, outputPer1M: 15, name: 'Anthropic/Claude-X' }],
    ['per-token prices are scaled', 'tiny/per-token', null, { inputPer1M: 2.5, outputPer1M: 10, name: 'tiny/per-token' }],
    [
      'chosen model without prices falls through to the popular model',
      'free/none',
      { model_id: 'x/y', name: 'Y', input_cost_per_1m: 1, output_cost_per_1m: 2 },
      { inputPer1M: 1, outputPer1M: 2, name: 'Y' },
    ],
    ['popular model without an output price', '', { model_id: 'x/y', name: 'Y', input_cost_per_1m: 1 }, { inputPer1M: 1, outputPer1M: 0, name: 'Y' }],
    [
      'popular fallback form takes the catalogue prices',
      '',
      { model_id: 'openai/gpt-4o', name: 'GPT-4o', source: 'fallback' },
      { inputPer1M: 2.5, outputPer1M: 10, name: 'GPT-4o' },
    ],
    ['popular model unknown to the catalogue', '', { model_id: 'lm/arena-top', name: 'Arena Top' }, GPT4O],
    ['nothing known', '', null, GPT4O],
  ])('%s', (_name, chosen, popular, expected) => {
    expect(resolveBaseline({ cost_baseline_model_id: chosen }, catalogue, popular)).toEqual(expected);
  });
});

describe('dashboard figures', () => {
  // 1M input tokens at the baseline cost $2.50.
  const cheap = (msAgo: number, cents = 50): Json => ({ timestamp: at(msAgo), estimated_tokens: 1_000_000, actual_cost_cents: cents, latency_ms: 100 });
  const stats = [
    { model_id: 'a', request_count: 3, total_cost_cents: 150, avg_latency_ms: 101 },
    { model_id: 'b', request_count: 2, total_cost_cents: 0, avg_latency_ms: 200 },
  ];

  it('all-time totals come from stats; savings and changes from the windows', () => {
    const inPeriod = [cheap(DAY), cheap(2 * DAY, 1000)]; // saves 2.00, the dearer one adds nothing
    const previous = [cheap(10 * DAY), cheap(11 * DAY, 1000)]; // previous savings clamp once: max(0, 5 - 10.5) = 0
    const f = dashboardFigures(stats, inPeriod, previous, GPT4O);
    expect(f).toMatchObject({ totalRequests: 5, totalCost: 1.5, avgLatency: 151, moneySaved: 2, baselineModelName: 'GPT-4o' });
    expect(f).toMatchObject({ requestsChange: 0, costChange: 0, savedChange: 100, latencyChange: 0 });
  });

  it('no stats: zeros and no changes, although interactions exist', () => {
    const f = dashboardFigures([], [cheap(DAY)], [], GPT4O);
    expect([f.totalRequests, f.totalCost, f.moneySaved, f.avgLatency, f.baselineModelName]).toEqual([0, 0, 0, 0, '']);
    expect([f.requestsChange, f.costChange, f.savedChange, f.latencyChange]).toEqual([null, null, null, null]);
    expect(f.models).toEqual([]);
  });

  it('latency change uses only latencies above 0; camel-case keys are read too', () => {
    const inPeriod = [{ Timestamp: at(DAY), LatencyMs: 300 }, { timestamp: at(DAY), latency_ms: 0 }];
    const previous = [{ timestamp: at(10 * DAY), latency_ms: 200 }];
    expect(dashboardFigures(stats, inPeriod, previous, GPT4O).latencyChange).toBe(50);
  });
});

describe('chart series', () => {
  it('usage trends group by UTC date, oldest first', () => {
    const list = [
      { timestamp: '2026-03-09T23:30:00-02:00' }, // 2026-03-10 in UTC
      { timestamp: '2026-03-10T00:30:00+02:00' }, // 2026-03-09 in UTC
      { timestamp: '2026-03-09T10:00:00Z' },
      { timestamp: 'bad' },
    ];
    expect(usageTrends(list)).toEqual([
      { date: '2026-03-09', requests: 2 },
      { date: '2026-03-10', requests: 1 },
    ]);
  });

  it('model performance keeps first-occurrence order and skips records without a model', () => {
    const list = [{ model_id: 'new' }, { ModelID: 'old' }, { model_id: 'new' }, {}, { model_id: '', ModelID: 'old' }];
    expect(modelPerformance(list)).toEqual([
      { name: 'new', requests: 2 },
      { name: 'old', requests: 2 },
    ]);
  });
});

describe('badges and formats', () => {
  it.each<[number | null, 'up' | 'down' | 'neutral', ReturnType<typeof changeBadge>]>([
    [null, 'up', { text: '—', trend: 'none', colour: 'grey' }],
    [100, 'up', { text: '+100%', trend: 'up', colour: 'green' }],
    [0, 'up', { text: '0%', trend: 'up', colour: 'red' }],
    [-10, 'up', { text: '-10%', trend: 'down', colour: 'red' }],
    [-10, 'down', { text: '-10%', trend: 'down', colour: 'green' }],
    [0, 'down', { text: '0%', trend: 'up', colour: 'red' }],
    [0, 'neutral', { text: '0%', trend: 'up', colour: 'grey' }],
    [-5, 'neutral', { text: '-5%', trend: 'down', colour: 'blue' }],
    [5, 'neutral', { text: '+5%', trend: 'up', colour: 'blue' }],
  ])('change %s on a %s card', (change, good, expected) => expect(changeBadge(change, good)).toEqual(expected));

  it.each([
    [0.004, '$0.0040'],
    [0, '$0.00'],
    [1.239, '$1.24'],
    [0.01, '$0.01'],
  ])('Cost Saved %s reads %s', (dollars, expected) => expect(formatSaved(dollars)).toBe(expected));

  it.each([
    [0, 'Free'],
    [0.5, '$0.0050'],
    [1234, '$12.3400'],
  ])('table cost of %s cents reads %s', (cents, expected) => expect(formatStatCost(cents)).toBe(expected));

  it.each([
    ['GPT-4o', "Estimated savings vs GPT-4o. Compares what your usage would cost at GPT-4o's rates minus your actual cost. Change baseline in Preferences."],
    ['', "Estimated savings vs baseline model. Compares what your usage would cost at that model's rates minus your actual cost. Change baseline in Preferences."],
  ])('hover text for %j', (name, expected) => expect(costSavedHint(name)).toBe(expected));
});

describe('local runtime summary', () => {
  const endpoint = (name: string, extra: Json) => ({ model_name: name, ...extra });
  it.each<[string, Json[], number | null, number | null, 'unknown' | 'available' | 'unavailable', number, string]>([
    ['nothing checked yet', [], null, null, 'unknown', 0, 'unknown'],
    ['checked, nothing found', [], 0, 0, 'unavailable', 0, 'empty'],
    ['negative counts count as 0', [], -1, 2, 'available', 2, 'ready'],
    ['latency 0 without a validation time is not validated', [endpoint('c', { last_validated_latency_ms: 0 })], null, null, 'unknown', 0, 'unknown'],
    [
      'validated endpoints count',
      [endpoint('a', { last_validated_at: '2026-03-01T00:00:00Z' }), endpoint('b', { last_validated_latency_ms: 120 })],
      3,
      null,
      'available',
      5,
      'ready',
    ],
  ])('%s', (_name, custom, ollama, llama, state, total, summaryState) => {
    const s = localRuntimeSummary(custom, ollama, llama, state);
    expect([s.total, s.state]).toEqual([total, summaryState]);
  });
});
