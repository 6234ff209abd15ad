import { beforeEach, describe, expect, it, vi } from 'vitest';
import { API, signedInStore } from '../test/consoleFixture';
import { captureConsole, installFakeFetch } from '../test/fakeFetch';
import { DEFAULT_JUDGE_PROMPT_TEMPLATE } from './consoleState';
import { localModelChoices } from './derivedLists';
import {
  activeProfile,
  autoBaselineLabel,
  baselineOptions,
  baselineStatus,
  costLimitLabel,
  fallbackDepth,
  fallbackLabel,
  judgeChoiceGroups,
  latencyLabel,
  maxResponseLabel,
  mlWeightPercent,
  savePreferences,
  setPreference,
} from './preferences';
import { privacyFill } from './privacyAutoFill';

const PREFS = `${API}/api/users/ann/preferences`;

beforeEach(() => {
  captureConsole();
});

describe('slider readings', () => {
  it.each([
    ['ML weight 0.35', mlWeightPercent(0.35), 35],
    ['cost 0', costLimitLabel(0), 'Unlimited'],
    ['cost 150', costLimitLabel(150), '$1.50'],
    ['latency absent', latencyLabel(undefined), 'No Limit'],
    ['latency 2500', latencyLabel(2500), '2500ms'],
    ['length 0', maxResponseLabel(0), 'No Limit'],
    ['length 1024', maxResponseLabel(1024), '1024 tokens'],
    ['depth stored 0', fallbackLabel(fallbackDepth({ fallback_depth: 0 })), 'Off'],
    ['depth absent', fallbackLabel(fallbackDepth({})), '2 models'],
  ])('%s', (_name, shown, expected) => {
    expect(shown).toBe(expected);
  });

  it('gives the active profile of the backend defaults and of edited values', () => {
    const values = (p: object, popular = null as object | null) => activeProfile(p, popular).map((l) => l.value);
    expect(values({ priority: 'balanced', ml_weight: 0, max_cost_cents_per_request: 0, fallback_depth: 2 })).toEqual([
      'Balanced', '0%', '∞', '∞', '∞', '2', 'Auto',
    ]);
    expect(
      values(
        { priority: 'local_first', ml_weight: 0.3, max_cost_cents_per_request: 100, latency_tolerance_ms: 800, max_response_tokens: 512, fallback_depth: 0, cost_baseline_model_id: 'openai/gpt-4o' },
      ),
    ).toEqual(['Local First', '30%', '$1.00', '800ms', '512', 'Off', 'gpt-4o']);
    expect(activeProfile({}, { name: 'Gemini 2.5 Pro' }).at(-1)).toEqual({ label: 'Savings Baseline', value: 'Gemini 2.5 Pro', title: 'Gemini 2.5 Pro' });
  });

  it('drops the latency key at 0 and keeps a response length of 0', () => {
    const store = signedInStore();
    setPreference(store, 'latency_tolerance_ms', 800);
    setPreference(store, 'latency_tolerance_ms', 0);
    setPreference(store, 'max_response_tokens', 0);
    expect('latency_tolerance_ms' in store.get().preferences).toBe(false);
    expect(store.get().preferences.max_response_tokens).toBe(0);
  });
});

describe('cost baseline', () => {
  const catalogue = [
    { model_id: 'b-model', input_cost_per_1m: 1, output_cost_per_1m: 4 },
    { model_id: 'a-model', input_cost_per_1m: 2, output_cost_per_1m: 3 },
    { model_id: 'tiny', input_cost_per_1m: 0.0000025, output_cost_per_1m: 0.00001 },
    { model_id: 'free', input_cost_per_1m: 0, output_cost_per_1m: 0 },
    { model_id: '' },
  ];

  it('orders by total price, ties by id, and labels the prices per million', () => {
    expect(baselineOptions(catalogue).map((o) => o.label)).toEqual([
      'tiny ($2.50/$10.00 per 1M tokens)',
      'a-model ($2.00/$3.00 per 1M tokens)',
      'b-model ($1.00/$4.00 per 1M tokens)',
      'free (pricing unavailable)',
    ]);
  });

  it.each([
    ['none chosen', '', { exists: false, hasPricing: true }],
    ['not in the catalogue', 'gone', { exists: false, hasPricing: false }],
    ['priced, any case', 'A-MODEL', { exists: true, hasPricing: true }],
    ['unpriced', 'free', { exists: true, hasPricing: false }],
  ])('status: %s', (_name, id, status) => {
    expect(baselineStatus(id, catalogue)).toEqual(status);
  });

  it('names the popular model in the automatic entry', () => {
    expect(autoBaselineLabel({ name: 'Gemini 2.5 Pro', model_id: 'gemini-2.5-pro' })).toBe('Auto: Gemini 2.5 Pro (most popular)');
    expect(autoBaselineLabel(null)).toBe('Auto: Most popular model (LM Arena)');
  });
});

describe('privacy values', () => {
  const empty = {
    ...signedInStore().get().privacyForm,
  };
  const running = [{ name: 'llama3:8b', running: true }, { name: 'qwen2.5:7b' }];
  const custom = [{ model_id: 'custom-0123456789ab', model_name: 'deepseek-chat' }];

  it('fills a stored custom target without a model with the first runtime model', () => {
    const form = { ...empty, privacy_routing_target: 'custom', privacy_routing_model_id: '' };
    expect(privacyFill(form, running, custom, localModelChoices(running, []))).toEqual({
      privacy_routing_target: 'local',
      privacy_routing_model_id: 'llama3:8b',
      privacy_judge_model_id: 'llama3:8b',
    });
  });

  it('falls back to the first custom endpoint, and leaves chosen values alone', () => {
    expect(privacyFill(empty, [], custom, localModelChoices([], []))).toEqual({
      privacy_routing_target: 'custom',
      privacy_routing_model_id: 'custom-0123456789ab',
      privacy_judge_model_id: 'custom-0123456789ab',
    });
    const chosen = { ...empty, privacy_routing_model_id: 'x', privacy_judge_model_id: 'y' };
    expect(privacyFill(chosen, running, custom, localModelChoices(running, []))).toEqual({});
  });

  it('lists a running model that is also registered once, among the running ones', () => {
    const groups = judgeChoiceGroups(localModelChoices(running, [{ model_id: 'llama3:8b', model_name: 'Llama 3' }, { model_id: 'phi3' }]), custom);
    expect(groups.map((g) => [g.label, g.choices.map((c) => c.id)])).toEqual([
      ['Running local models', ['llama3:8b']],
      ['Other local models', ['qwen2.5:7b', 'phi3']],
      ['Custom models', ['custom-0123456789ab']],
    ]);
    expect(judgeChoiceGroups({ running: [], available: [] }, [])).toEqual([]);
  });
});

describe('saving preferences', () => {
  it('waits for the user\'s own record before any save', async () => {
    const store = signedInStore();
    const { calls } = installFakeFetch(() => ({ body: {} }));
    await savePreferences(store);
    expect(calls).toHaveLength(0);
  });

  it('sends the record as loaded and edited, with the twelve privacy values winning', async () => {
    const store = signedInStore();
    store.set({
      preferencesLoaded: true,
      preferences: { priority: 'balanced', default_model_id: 'google/gemini-2.5-flash', disallowed_models: ['openai/gpt-4o'], privacy_vector_db_api_key: '' },
    });
    setPreference(store, 'priority', 'cheap');
    setPreference(store, 'max_cost_cents_per_request', 100);
    store.set((s) => ({ privacyForm: { ...s.privacyForm, privacy_detection_method: 'llm_judge', privacy_vector_db_api_key: 'pc-secret' } }));
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const { calls } = installFakeFetch((url, init) => (url === PREFS && init.method === 'PUT' ? { body: { status: 'success' } } : undefined));
    await savePreferences(store);
    const body = JSON.parse(String(calls[0].init.body));
    expect(body).toMatchObject({
      priority: 'cheap',
      max_cost_cents_per_request: 100,
      default_model_id: 'google/gemini-2.5-flash',
      disallowed_models: ['openai/gpt-4o'],
      privacy_detection_method: 'llm_judge',
      privacy_vector_db_api_key: 'pc-secret',
      privacy_judge_prompt_template: DEFAULT_JUDGE_PROMPT_TEMPLATE,
    });
    expect(Object.keys(body)).toHaveLength(4 + 12);
    expect(alert).toHaveBeenCalledWith('Preferences saved successfully');
  });
});
