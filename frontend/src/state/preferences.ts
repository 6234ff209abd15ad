import { type Json } from '../lib/json';
import { pricePer1M } from '../lib/money';
import { type ModelChoice } from './derivedLists';
import { type ConsoleStore } from './consoleStore';
import { preferencesBody, putPreferences } from './preferencesSave';
import { sessionGuard } from './session';

export type Priority = 'local_first' | 'balanced' | 'fast' | 'accurate' | 'cheap' | 'privacy';

export const PRIORITIES: readonly { id: Priority; label: string; description: string; guide: string }[] = [
  {
    id: 'local_first',
    label: 'Local First',
    description: 'Prefer local models',
    guide: 'Prefer local candidates (Ollama + validated custom) when they meet the quality threshold. Falls back to cloud if no local model qualifies.',
  },
  { id: 'balanced', label: 'Balanced', description: 'Optimal balance', guide: 'Optimizes across all factors' },
  { id: 'fast', label: 'Fast', description: 'Lowest latency', guide: 'Lowest latency models' },
  { id: 'accurate', label: 'Accurate', description: 'Best quality', guide: 'Highest quality outputs' },
  { id: 'cheap', label: 'Cheap', description: 'Minimum cost', guide: 'Minimum cost per request' },
  { id: 'privacy', label: 'Privacy', description: 'Protect sensitive data', guide: 'Route sensitive prompts to your private target' },
];

const num = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export const mlWeightPercent = (weight: unknown): number => Math.round(num(weight) * 100);
export const costLimitLabel = (cents: unknown): string => (num(cents) === 0 ? 'Unlimited' : `$${(num(cents) / 100).toFixed(2)}`);
export const latencyLabel = (ms: unknown): string => (num(ms) === 0 ? 'No Limit' : `${num(ms)}ms`);
export const maxResponseLabel = (tokens: unknown): string => (num(tokens) === 0 ? 'No Limit' : `${num(tokens)} tokens`);
export const fallbackDepth = (prefs: Json): number => (typeof prefs.fallback_depth === 'number' ? prefs.fallback_depth : 2);
export const fallbackLabel = (depth: number): string => (depth === 0 ? 'Off' : `${depth} models`);

export interface ProfileLine {
  label: string;
  value: string;
  title?: string;
}

export function activeProfile(prefs: Json, popularModel: Json | null): ProfileLine[] {
  const priority = String(prefs.priority ?? '');
  const depth = fallbackDepth(prefs);
  const baselineId = typeof prefs.cost_baseline_model_id === 'string' ? prefs.cost_baseline_model_id : '';
  const baseline = baselineId ? baselineId.slice(baselineId.lastIndexOf('/') + 1) : popularModel?.name || 'Auto';
  return [
    { label: 'Priority', value: priority === 'local_first' ? 'Local First' : priority.charAt(0).toUpperCase() + priority.slice(1) },
    { label: 'ML Weight', value: `${mlWeightPercent(prefs.ml_weight)}%` },
    { label: 'Max Cost', value: num(prefs.max_cost_cents_per_request) === 0 ? '∞' : `$${(num(prefs.max_cost_cents_per_request) / 100).toFixed(2)}` },
    { label: 'Latency Limit', value: num(prefs.latency_tolerance_ms) === 0 ? '∞' : `${num(prefs.latency_tolerance_ms)}ms` },
    { label: 'Max Response', value: num(prefs.max_response_tokens) === 0 ? '∞' : String(num(prefs.max_response_tokens)) },
    { label: 'Fallback Depth', value: depth === 0 ? 'Off' : String(depth) },
    { label: 'Savings Baseline', value: baseline, title: baselineId || popularModel?.name || 'Auto' },
  ];
}

// Edits apply to the record in memory; a latency limit of 0 means none, so
// the key goes rather than being saved as 0.
export function setPreference(store: ConsoleStore, key: string, value: unknown): void {
  store.set((s) => {
    const preferences = { ...s.preferences, [key]: value };
    if (key === 'latency_tolerance_ms' && value === 0) delete preferences.latency_tolerance_ms;
    return { preferences };
  });
}

export async function savePreferences(store: ConsoleStore): Promise<void> {
  const { user, preferences, privacyForm, preferencesLoaded } = store.get();
  if (!user) {
    store.set({ loadError: 'Please sign in first.' });
    return;
  }
  // A save before the user's own record arrived would write the initial
  // values over every stored preference this view cannot show.
  if (!preferencesLoaded) return;
  const current = sessionGuard(store);
  store.set({ preferencesSaveError: '' });
  const reply = await putPreferences(user.username, preferencesBody(preferences, privacyForm));
  if (!current()) return;
  if (!reply.ok) return store.set({ preferencesSaveError: `Preferences were not saved: ${reply.error}` });
  window.alert('Preferences saved successfully');
}

export interface BaselineOption {
  id: string;
  label: string;
}

const priceSum = (m: Json) => pricePer1M(m.input_cost_per_1m) + pricePer1M(m.output_cost_per_1m);

export function baselineOptions(availableModels: Json[]): BaselineOption[] {
  return availableModels
    .filter((m) => typeof m?.model_id === 'string' && m.model_id !== '')
    .sort((a, b) => priceSum(b) - priceSum(a) || (a.model_id < b.model_id ? -1 : a.model_id > b.model_id ? 1 : 0))
    .map((m) => {
      const input = pricePer1M(m.input_cost_per_1m);
      const output = pricePer1M(m.output_cost_per_1m);
      const price = input === 0 && output === 0 ? '(pricing unavailable)' : `($${input.toFixed(2)}/$${output.toFixed(2)} per 1M tokens)`;
      return { id: m.model_id, label: `${m.model_id} ${price}` };
    });
}

export function autoBaselineLabel(popularModel: Json | null): string {
  const name = popularModel?.name || popularModel?.model_id;
  return name ? `Auto: ${name} (most popular)` : 'Auto: Most popular model (LM Arena)';
}

export function baselineStatus(chosenId: unknown, availableModels: Json[]): { exists: boolean; hasPricing: boolean } {
  if (typeof chosenId !== 'string' || chosenId === '') return { exists: false, hasPricing: true };
  const wanted = chosenId.toLowerCase();
  const model = availableModels.find((m) => typeof m?.model_id === 'string' && m.model_id.toLowerCase() === wanted);
  if (!model) return { exists: false, hasPricing: false };
  return { exists: true, hasPricing: pricePer1M(model.input_cost_per_1m) > 0 || pricePer1M(model.output_cost_per_1m) > 0 };
}

export interface ChoiceGroup {
  label: string;
  choices: ModelChoice[];
}

export function customModelChoice(m: Json): ModelChoice {
  return { id: m.model_id, label: `${m.model_name} (${m.model_id})` };
}

export function judgeChoiceGroups(local: { running: ModelChoice[]; available: ModelChoice[] }, customModels: Json[]): ChoiceGroup[] {
  return [
    { label: 'Running local models', choices: local.running },
    { label: 'Other local models', choices: local.available },
    { label: 'Custom models', choices: customModels.filter((m) => m?.model_id).map(customModelChoice) },
  ].filter((g) => g.choices.length > 0);
}

