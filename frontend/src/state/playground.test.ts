import { beforeEach, describe, expect, it, vi } from 'vitest';
import { API, signedInStore } from '../test/consoleFixture';
import { captureConsole, headerOf, installFakeFetch } from '../test/fakeFetch';
import { costText, readRecommendation, scoreText, testRecommendation } from './playground';

beforeEach(() => {
  captureConsole();
});

describe('reading the recommendation', () => {
  it('takes the top of the models form and its alternatives', () => {
    const { result, rows } = readRecommendation({
      models: [
        { provider: 'google', model: 'gemini-2.5-pro', score: 0.9123, estimated_cost_cents: 1.5 },
        { provider: 'google', model: 'gemini-2.5-flash', score: 0.8 },
        { model: 'no-provider' },
      ],
    });
    expect(result).toEqual({
      recommended_model: 'gemini-2.5-pro',
      reason: 'Top-ranked model based on your preferences',
      alternative_models: ['gemini-2.5-flash', 'no-provider'],
      estimated_cost_cents: 1.5,
    });
    expect(rows.map((r) => [r.provider ?? '-', r.model, scoreText(r.score)])).toEqual([
      ['google', 'gemini-2.5-pro', '0.912'],
      ['google', 'gemini-2.5-flash', '0.800'],
      ['-', 'no-provider', '-'],
    ]);
    expect(costText(result!.estimated_cost_cents)).toBe('$0.0150');
  });

  it('shows a privacy-forced pick with score 9999.000 and no cost', () => {
    const { result, rows } = readRecommendation({ models: [{ provider: 'local', model: 'llama3:8b', score: 9999 }] });
    expect(scoreText(rows[0].score)).toBe('9999.000');
    expect(costText(result!.estimated_cost_cents)).toBe('$0.0000');
  });

  it('shows nothing for an empty list, and reads the results form', () => {
    expect(readRecommendation({ models: [] })).toEqual({ result: null, rows: [] });
    const { result, rows } = readRecommendation({ results: [{ Provider: 'openai', Model: 'gpt-4o', Score: 0.5 }, { model: 'x' }] });
    expect(result?.recommended_model).toBe('gpt-4o');
    expect(rows).toEqual([
      { provider: 'openai', model: 'gpt-4o', score: 0.5 },
      { provider: undefined, model: 'x', score: undefined },
    ]);
  });

  it('reads a pick, reason or alternatives of the wrong shape as missing', () => {
    expect(readRecommendation({ recommended_model: { id: 'gpt-4o' }, reason: 'r' })).toEqual({ result: null, rows: [] });
    const { result } = readRecommendation({ recommended_model: 'gpt-4o', reason: { why: 1 }, alternative_models: ['a', { b: 1 }], estimated_cost_cents: '3' });
    expect(result).toEqual({ recommended_model: 'gpt-4o', reason: '', alternative_models: ['a'], estimated_cost_cents: undefined });
  });
});

describe('asking for a recommendation', () => {
  it.each([
    ['privacy sends no preference', 'privacy', undefined],
    ['local first is sent', 'local_first', 'local_first'],
    ['an unsaved choice is sent', 'cheap', 'cheap'],
  ])('%s', async (_name, priority, preference) => {
    const store = signedInStore();
    store.set({ playgroundPrompt: ' Write a function ', preferences: { ...store.get().preferences, priority } });
    const { calls } = installFakeFetch(() => ({ body: { models: [{ provider: 'google', model: 'gemini-2.5-pro', score: 0.9 }] } }));
    await testRecommendation(store);
    expect(calls[0].url).toBe(`${API}/api/recommend`);
    expect(headerOf(calls[0], 'X-User-ID')).toBe('ann');
    expect(JSON.parse(String(calls[0].init.body))).toEqual({ prompt: ' Write a function ', top_n: 5, ...(preference ? { preference } : {}) });
    expect(store.get().recommendation?.recommended_model).toBe('gemini-2.5-pro');
    expect(store.get().loading).toBe(false);
  });

  it('alerts for a prompt of blanks and sends nothing', async () => {
    const store = signedInStore();
    store.set({ playgroundPrompt: '   ' });
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const { calls } = installFakeFetch(() => ({ body: {} }));
    await testRecommendation(store);
    expect(alert).toHaveBeenCalledWith('Enter a prompt first');
    expect(calls).toHaveLength(0);
  });
});
