import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { API, signedInStore } from '../test/consoleFixture';
import { captureConsole, headerOf, installFakeFetch } from '../test/fakeFetch';
import { type InteractionEntry } from './consoleState';
import { toInteractionEntry } from './history';
import {
  affinityColour,
  affinityRows,
  buildTrainingPayload,
  lastRunLine,
  loadTrainingStatus,
  newInteractions,
  readiness,
  triggerTrainingRun,
} from './training';

beforeEach(() => {
  captureConsole();
});
afterEach(() => {
  vi.useRealTimers();
});

const entry = (over: Partial<InteractionEntry> = {}): InteractionEntry => ({
  ...toInteractionEntry({ UserID: 'ann', ModelID: 'google/gemini-2.5-flash', RequestID: 'r1', SuccessFlag: true, LatencyMs: 300, Timestamp: '2026-12-01T10:00:00Z' }),
  ...over,
});

describe('the training payload', () => {
  it('sends the first 25 of 30 entries', () => {
    const history = Array.from({ length: 30 }, (_, i) => entry({ request_id: `r${i}` }));
    const body = buildTrainingPayload(history, 'ann');
    expect(body.training_data).toHaveLength(25);
    expect(body.training_data[24].prompt_id).toBe('r24');
    expect(body.user_id).toBe('ann');
  });

  it.each([
    ['coding', true],
    ['code', true],
    ['analysis', false],
    ['', false],
  ])('category %j: code keys %s', (category, code) => {
    const [point] = buildTrainingPayload([entry({ prompt_category: category })], 'ann').training_data;
    expect(point.task_type).toBe(category || 'general');
    expect('code_correctness' in point).toBe(code);
    expect('edit_distance' in point).toBe(code);
  });

  it.each([
    ['unrated', { satisfaction_rating: null }, 'output_quality_score', 4.5],
    ['rated 2', { satisfaction_rating: 2 }, 'output_quality_score', 2],
    ['nothing charged, an estimate', { actual_cost_cents: 0, estimated_cost_cents: 3 }, 'cost', 0],
    ['charged 150 cents', { actual_cost_cents: 150 }, 'cost', 1.5],
    ['failed', { success_flag: false }, 'was_recommended', 0],
    ['no request or session id', { request_id: '', session_id: '' }, 'prompt_id', 'prompt_1'],
  ])('%s', (_name, over, key, value) => {
    const [point] = buildTrainingPayload([entry(over)], 'ann').training_data;
    expect(point[key]).toBe(value);
  });
});

describe('readiness and affinities', () => {
  it.each([
    [0, '0 new interactions', 'Not enough data', 'grey', 0],
    [1, '1 new interaction', 'Not enough data', 'grey', 2],
    [10, '10 new interactions', 'Some data available', 'amber', 20],
    [49, '49 new interactions', 'Some data available', 'amber', 98],
    [50, '50 new interactions', 'Ready to train', 'green', 100],
    [120, '120 new interactions', 'Ready to train', 'green', 100],
  ])('%i since the last run', (n, text, word, colour, percent) => {
    expect(newInteractions(n)).toBe(text);
    expect(readiness(n)).toEqual({ word, colour, percent });
  });

  it.each([
    [8, ''],
    [9, '1 more model not shown'],
    [10, '2 more models not shown'],
  ])('%i affinities', (n, more) => {
    const rows = affinityRows(Array.from({ length: n }, (_, i) => ({ model_id: `m${i}` })));
    expect(rows.shown).toHaveLength(8);
    expect(rows.more).toBe(more);
  });

  it.each([
    [0.6, 'green'],
    [0.45, 'amber'],
    [0.449, 'red'],
  ])('score %d is %s', (score, colour) => {
    expect(affinityColour(score)).toBe(colour);
  });
});

describe('status and trigger', () => {
  const STATUS = `${API}/api/v1/training/status?user_id=ann`;
  const TRAIN = `${API}/api/v1/train`;

  it.each([
    ['no job yet', { status: 404, body: {} }, 'No training job found. Submit training to start.'],
    ['a refusal with text', { status: 500, body: 'db locked' }, 'Unable to load training status: db locked'],
    ['a refusal in JSON', { status: 500, body: { error: 'failed to get status' } }, 'Unable to load training status: failed to get status'],
    ['idle', { body: { status: 'idle', message: 'no active job' } }, 'Status: idle'],
    ['unreachable', { fail: true }, 'Unable to reach training status: Failed to fetch. Check that the backend is running on http://localhost:4242 and has internet connectivity.'],
  ])('status: %s', async (_name, reply, message) => {
    const store = signedInStore();
    installFakeFetch((url) => (url === STATUS ? reply : undefined));
    await loadTrainingStatus(store);
    expect(store.get().trainingMessage).toBe(message);
    expect(store.get().trainingMessageFailed).toBe(message.startsWith('Unable'));
    expect(store.get().trainingBusy).toBe(false);
    expect(store.get().trainingCheckedAt).not.toBe('');
  });

  it('trains on the history it loads first, with the bearer, and overlays the reply', async () => {
    const store = signedInStore();
    store.set({ authToken: 'router-key-0123456789', trainingStatus: { status: 'idle', data_points: 0 } });
    const { calls } = installFakeFetch((url) =>
      url.startsWith(`${API}/api/users/ann/interactions`)
        ? { body: { interactions: [{ ModelID: 'google/gemini-2.5-flash', RequestID: 'r1', SuccessFlag: true }] } }
        : url === TRAIN
          ? { body: { job_id: 7, status: 'completed', data_points: 1, duration_ms: 1234 } }
          : { body: {} },
    );
    await triggerTrainingRun(store);
    const train = calls.find((c) => c.url === TRAIN)!;
    expect(headerOf(train, 'Authorization')).toBe('Bearer router-key-0123456789');
    expect(JSON.parse(String(train.init.body)).training_data).toHaveLength(1);
    expect(store.get().trainingMessage).toBe('Training job submitted (job 7).');
    expect(store.get().trainingStatus).toMatchObject({ status: 'completed', data_points: 1, duration_ms: 1234 });
    expect(store.get().trainingBusy).toBe(false);
  });

  it('sends nothing for a user without interactions', async () => {
    const store = signedInStore();
    const { calls } = installFakeFetch(() => ({ body: { interactions: [] } }));
    await triggerTrainingRun(store);
    expect(calls.some((c) => c.url === TRAIN)).toBe(false);
    expect(store.get()).toMatchObject({ trainingMessage: 'No interactions to train on yet.', trainingMessageFailed: false });
  });

  it.each([
    ['the backend stopped', { fail: true }, 'cannot reach the backend'],
    ['the read refused', { status: 500, body: { error: 'failed to retrieve interactions' } }, 'failed to retrieve interactions'],
  ])('a history that could not be loaded is a failure, not "no data": %s', async (_name, reply, reason) => {
    const store = signedInStore();
    const { calls } = installFakeFetch((url) => (url.startsWith(`${API}/api/users/ann/interactions`) ? reply : undefined));
    await triggerTrainingRun(store);
    expect(calls.some((c) => c.url === TRAIN)).toBe(false);
    expect(store.get()).toMatchObject({
      trainingMessage: `Cannot train: the interaction history could not be loaded (${reason}).`,
      trainingMessageFailed: true,
      trainingBusy: false,
    });
  });

  it('shows a refusal as a failure with its text and a reply without status as queued news', async () => {
    const store = signedInStore();
    store.set({ historyInteractions: [entry()] });
    installFakeFetch((url) => (url === TRAIN ? { status: 400, body: '{"error":"no valid training data provided"}' } : undefined));
    await triggerTrainingRun(store);
    expect(store.get()).toMatchObject({ trainingMessage: 'Training submission failed: no valid training data provided', trainingMessageFailed: true });
    installFakeFetch((url) => (url === TRAIN ? { body: {} } : undefined));
    await triggerTrainingRun(store);
    expect(store.get()).toMatchObject({ trainingMessage: 'Training job submitted.', trainingMessageFailed: false });
    expect(store.get().trainingStatus?.status).toBe('queued');
  });
});

describe("the dashboard's run line", () => {
  const now = Date.parse('2026-12-15T12:00:00Z');
  it.each([
    [null, 'No training runs yet'],
    [{ status: 'completed', data_points: 3, models_updated: 1, duration_ms: 1234, completed_at: '2026-12-15T11:58:30Z' }, '3 data points → 1 model updated in 1.2s (1m ago)'],
    [{ status: 'completed', data_points: 3, models_updated: 2, completed_at: '2026-12-14T09:00:00Z' }, '3 data points → 2 models updated (1d ago)'],
    [{ status: 'running' }, 'Last run: running'],
  ])('%j', (run, line) => {
    expect(lastRunLine(run, now)).toBe(line);
  });
});
