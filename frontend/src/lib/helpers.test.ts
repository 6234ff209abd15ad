import { describe, expect, it } from 'vitest';
import { interactionCostCents, pricePer1M } from './money';
import { isFreeModel, isKnownProvider, isLocalModel, modelParamCount, parseParamCount, providerDisplayName, providerFromModelId } from './models';
import { normalizeRecommendation } from './recommendation';
import { formatRelativeTime, isValidEmail } from './text';

describe('model helpers', () => {
  it.each([
    ['openrouter/anthropic/claude', undefined, 'anthropic'],
    ['', undefined, 'openrouter'],
    ['', ' Groq ', 'groq'],
    ['//OpenAI//gpt-4o', 'x', 'openai'],
    ['openrouter', undefined, 'openrouter'],
  ])('providerFromModelId(%j, %j) = %s', (id, provider, expected) => {
    expect(providerFromModelId(id, provider)).toBe(expected);
  });

  it.each([
    ['7B', 7e9],
    ['300 k', 300_000],
    ['llama3:8b', 3],
    ['qwen2.5-0.5b', 2.5],
    ['  1.5 M', 1.5e6],
    ['', undefined],
    ['none', undefined],
    [42, 42],
    [Number.NaN, undefined],
    [null, undefined],
  ])('parseParamCount(%j) = %j', (value, expected) => {
    expect(parseParamCount(value)).toBe(expected);
  });

  it.each([
    [{ model_name: 'Mistral 7B', model_id: 'local/13b' }, 7e9],
    [{ model_name: 'custom', model_id: 'local/13b' }, 13e9],
    [null, undefined],
  ])('modelParamCount(%j) = %j', (model, expected) => {
    expect(modelParamCount(model)).toBe(expected);
  });

  it.each([
    ['meta/llama:free', true],
    ['x/free', true],
    ['x/model-free', true],
    ['x/freely', false],
  ])('isFreeModel(%s) = %s', (id, expected) => expect(isFreeModel(id)).toBe(expected));

  it.each([
    ['local/phi', '', true],
    ['phi', ' Local ', true],
    ['ollama/phi', 'ollama', false],
  ])('isLocalModel(%s, %s) = %s', (id, provider, expected) => expect(isLocalModel(id, provider)).toBe(expected));

  it.each([
    ['zai', 'Z.ai'],
    ['OpenAI', 'OpenAI'],
    ['moonshotai', 'Moonshot AI'],
    ['cerebras', 'Cerebras'],
  ])('providerDisplayName(%s) = %s', (id, expected) => expect(providerDisplayName(id)).toBe(expected));

  it.each([
    [' Groq ', true],
    ['meta-llama', true],
    ['openai', false],
    [undefined, false],
  ])('isKnownProvider(%j) = %s', (name, expected) => expect(isKnownProvider(name)).toBe(expected));
});

describe('money helpers', () => {
  it.each([
    [0.000002, 2],
    [2.5, 2.5],
    [0, 0],
    [-1, 0],
    [undefined, 0],
    [0.001, 0.001],
  ])('pricePer1M(%j) = %j', (price, expected) => expect(pricePer1M(price)).toBeCloseTo(expected, 9));

  it.each([
    [{ actual_cost_cents: 3, estimated_cost_cents: 9 }, 3],
    [{ ActualCostCents: 0, EstimatedCostCents: 4 }, 4],
    [{ actual_cost_cents: 0 }, 0],
    [null, 0],
  ])('interactionCostCents(%j) = %j', (record, expected) => expect(interactionCostCents(record)).toBe(expected));
});

describe('text helpers', () => {
  const now = Date.parse('2026-03-10T12:00:00Z');
  it.each([
    ['2026-03-10T11:58:30Z', '1 minute ago'],
    ['2026-03-09T11:00:00Z', '1 day ago'],
    ['2026-03-10T11:59:30Z', 'just now'],
    ['2026-03-10T13:00:00Z', 'just now'],
    ['2026-03-10T09:00:00Z', '3 hours ago'],
    ['2026-03-10T11:01:00Z', '59 minutes ago'],
    ['yesterday', '—'],
    ['', '—'],
  ])('formatRelativeTime(%s) = %s', (time, expected) => expect(formatRelativeTime(time, now)).toBe(expected));

  it.each([
    ['ann@example.com', true],
    ['ann@mail.example.co.uk', true],
    ['ann@example', false],
    ['ann example@x.com', false],
    ['@x.com', false],
    ['ann@@x.com', false],
  ])('isValidEmail(%s) = %s', (value, expected) => expect(isValidEmail(value)).toBe(expected));
});

describe('normalizeRecommendation', () => {
  it.each([
    ['no reply', undefined, undefined],
    ['empty results', { results: [] }, undefined],
    [
      'named pick with alternatives from results',
      { recommended_model: 'a/x', reason: 'r', results: [{ model: 'a/x' }, { Model: 'b/y' }], estimated_cost_cents: 2 },
      { recommended_model: 'a/x', reason: 'r', alternative_models: ['b/y'], estimated_cost_cents: 2 },
    ],
    [
      'ranked list',
      { results: [{ Model: 'a/x' }, { model: '' }, { model: 'c/z' }] },
      { recommended_model: 'a/x', reason: 'Top-ranked model from scoring', alternative_models: ['c/z'], estimated_cost_cents: undefined },
    ],
    [
      'ranked list without a model name',
      { results: [{}], reason: 'why' },
      { recommended_model: 'Unknown', reason: 'why', alternative_models: [], estimated_cost_cents: undefined },
    ],
  ])('%s', (_name, reply, expected) => expect(normalizeRecommendation(reply)).toEqual(expected));
});
