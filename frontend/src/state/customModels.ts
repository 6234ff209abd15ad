import { fetchJson, fetchResult } from '../lib/fetchJson';
import { type Json } from '../lib/json';
import { isKnownProvider, knownProviderOrder, normalizeProvider, providerDisplayName, providerFromModelId } from '../lib/models';
import { apiUrl } from '../lib/paths';
import { type ConsoleState, type CustomForm, type KeyValidation, initialCustomForm } from './consoleState';
import { type ConsoleStore } from './consoleStore';
import { loadUserData } from './loadUserData';
import { sessionGuard, setForSession } from './session';

const SIGN_IN_FIRST = 'Please sign in first.';
const REQUIRED = 'Provider, Model ID, and Base URL are required.';

export function customFormComplete(form: CustomForm): boolean {
  return form.provider_name !== '' && form.model_name !== '' && form.base_url.trim() !== '';
}

// The providers an endpoint can be registered for: known open-weight names
// that the catalogue, its lists or the user's keys mention.
export function knownProvidersWithData(s: Pick<ConsoleState, 'availableProviders' | 'providerModels' | 'providersWithKeys'>): string[] {
  const names = new Set(
    [...s.availableProviders, ...Object.keys(s.providerModels), ...s.providersWithKeys].map(normalizeProvider).filter(isKnownProvider),
  );
  return knownProviderOrder.filter((p) => names.has(p));
}

// An entry that exists but is empty still counts: that provider was asked.
export function customModelChoices(s: Pick<ConsoleState, 'customForm' | 'customProviderModels' | 'providerModels'>): Json[] | undefined {
  const name = normalizeProvider(s.customForm.provider_name);
  return s.customProviderModels[name] ?? s.providerModels[name];
}

// Empty is 0; anything else must be a number as a whole ("1e3" is, "12abc" is not).
export function parsePrice(text: string): number {
  const t = text.trim();
  return t === '' ? 0 : Number(t);
}

export function endpointCheckLine(v: KeyValidation): { ok: boolean; text: string } {
  if (v.is_valid === true) {
    return { ok: true, text: '✓ Endpoint is valid' + (v.latency_ms ? ` (${v.latency_ms}ms)` : '') };
  }
  return { ok: false, text: '✗ Validation failed' + (v.error_message ? `: ${v.error_message}` : '') };
}

type EditableField = 'base_url' | 'model_name' | 'api_key' | 'input_cost_per_1m' | 'output_cost_per_1m';

// A new address, model or key needs a new probe; a price does not.
export function editCustomForm(store: ConsoleStore, field: EditableField, value: string): void {
  const isPrice = field === 'input_cost_per_1m' || field === 'output_cost_per_1m';
  store.set((s) =>
    isPrice
      ? { customForm: { ...s.customForm, [field]: value } }
      : { customForm: { ...s.customForm, [field]: value, provider_type: 'openai' }, customValidation: null, customLatencyMs: null },
  );
}

export async function selectCustomProvider(store: ConsoleStore, provider: string): Promise<void> {
  const name = normalizeProvider(provider);
  store.set((s) => ({
    customForm: { ...s.customForm, provider_type: 'openai', provider_name: name, model_name: '' },
    customValidation: null,
    customLatencyMs: null,
    customFormError: '',
  }));
  const s = store.get();
  if (!name || name in s.customProviderModels || name in s.providerModels) return;
  store.set({ customModelsLoading: true });
  const reply = await fetchJson(apiUrl(['models'], { provider: name }));
  const models: Json[] = Array.isArray(reply?.models) ? reply.models : [];
  store.set((now) => ({
    customProviderModels: { ...now.customProviderModels, [name]: models },
    customModelsLoading: false,
    ...(models.length === 0 ? { customFormError: `No models found for ${providerDisplayName(name)}.` } : {}),
  }));
}

function probeFields(form: CustomForm): Json {
  return { provider_type: form.provider_type, base_url: form.base_url, model_name: form.model_name, api_key: form.api_key };
}

function postJson(body: Json): RequestInit {
  return { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
}

export async function validateCustomModel(store: ConsoleStore): Promise<void> {
  const { user, customForm } = store.get();
  if (!user) return store.set({ customFormError: SIGN_IN_FIRST });
  if (!customFormComplete(customForm)) return store.set({ customFormError: REQUIRED });
  const current = sessionGuard(store);
  store.set({ customFormError: '', customValidation: null, customLatencyMs: null });
  const reply = await fetchJson(apiUrl(['users', user.username, 'custom-models', 'validate']), postJson(probeFields(customForm)));
  if (!reply) {
    setForSession(store, current, { customValidation: { is_valid: false, error_message: 'Validation failed' } });
    return;
  }
  setForSession(store, current, {
    customValidation: reply,
    customLatencyMs: typeof reply.latency_ms === 'number' ? reply.latency_ms : null,
  });
}

export async function saveCustomModel(store: ConsoleStore): Promise<void> {
  const { user, customForm, customValidation, customLatencyMs } = store.get();
  if (!user) return store.set({ customFormError: SIGN_IN_FIRST });
  if (!customFormComplete(customForm)) return store.set({ customFormError: REQUIRED });
  if (customValidation?.is_valid !== true) {
    return store.set({ customFormError: 'Please validate this OpenAI-compatible provider before saving.' });
  }
  const input = parsePrice(customForm.input_cost_per_1m);
  const output = parsePrice(customForm.output_cost_per_1m);
  if (Number.isNaN(input) || Number.isNaN(output)) {
    return store.set({ customFormError: 'Input/Output cost must be a valid number.' });
  }
  const current = sessionGuard(store);
  store.set({ customSaving: true, customFormError: '' });
  try {
    const reply = await fetchResult(
      apiUrl(['users', user.username, 'custom-models']),
      postJson({
        ...probeFields(customForm),
        input_cost_per_1m: input,
        output_cost_per_1m: output,
        last_validated_latency_ms: customLatencyMs ?? 0,
      }),
    );
    if (!current()) return;
    if (!reply.ok) {
      store.set({ customFormError: `The endpoint was not saved: ${reply.error}` });
      return;
    }
    store.set({ customForm: initialCustomForm(), customValidation: null, customLatencyMs: null });
    void loadUserData(store);
  } finally {
    setForSession(store, current, { customSaving: false });
  }
}

export async function deleteCustomModel(store: ConsoleStore, modelId: string): Promise<void> {
  const user = store.get().user;
  if (!user) return store.set({ customFormError: SIGN_IN_FIRST });
  const current = sessionGuard(store);
  const reply = await fetchResult(apiUrl(['users', user.username, 'custom-models', modelId]), { method: 'DELETE' });
  if (!current()) return;
  if (!reply.ok) return store.set({ customFormError: `The endpoint was not deleted: ${reply.error}` });
  store.set({ customFormError: '' });
  await loadUserData(store);
}

// The stored record does not name its provider; the catalogue lists the card
// chose from do, by the model id the endpoint serves. A model no list knows
// falls back to what its id says.
export function endpointProvider(
  endpoint: Json,
  s: Pick<ConsoleState, 'customProviderModels' | 'providerModels' | 'availableModels'>,
): string {
  const model = typeof endpoint.model_name === 'string' ? endpoint.model_name : '';
  const lists = [...Object.entries(s.customProviderModels), ...Object.entries(s.providerModels)];
  const listed = lists.find(([, models]) => models.some((m) => m?.model_id === model));
  if (listed) return normalizeProvider(listed[0]);
  const catalogued = s.availableModels.find((m) => m?.model_id === model && typeof m.provider === 'string' && m.provider !== '');
  if (catalogued) return normalizeProvider(catalogued.provider);
  return providerFromModelId(model, endpoint.provider_type);
}
