import { type Json } from '../../lib/json';
import { FailureNote } from '../../components/FailureNote';
import { providerDisplayName } from '../../lib/models';
import { useConsole, useConsoleStore } from '../../state/ConsoleContext';
import {
  customFormComplete,
  customModelChoices,
  deleteCustomModel,
  editCustomForm,
  endpointCheckLine,
  endpointProvider,
  knownProvidersWithData,
  saveCustomModel,
  selectCustomProvider,
  validateCustomModel,
} from '../../state/customModels';
import { FIELD, DeleteButton, ModelsCard, PRIMARY, ResultLine, SECONDARY } from './ModelsCard';

function CustomForm() {
  const store = useConsoleStore();
  const state = useConsole();
  const { customForm: form, customModelsLoading: loading, customSaving: saving, customValidation, customFormError } = state;
  const providers = knownProvidersWithData(state);
  const choices = customModelChoices(state) ?? [];
  const modelPrompt = loading ? 'Loading models...' : form.provider_name ? 'Select model ID (required)' : 'Select provider first';
  const complete = customFormComplete(form);
  return (
    <div className="space-y-3">
      <div className="grid gap-2 md:grid-cols-3">
        <select
          aria-label="Provider"
          className={FIELD}
          value={form.provider_name}
          onChange={(e) => void selectCustomProvider(store, e.target.value)}
        >
          <option value="">Select provider (required)</option>
          {providers.map((p) => (
            <option key={p} value={p}>
              {providerDisplayName(p)}
            </option>
          ))}
        </select>
        <input
          aria-label="Base URL"
          className={FIELD}
          placeholder="Base URL (required)"
          value={form.base_url}
          onChange={(e) => editCustomForm(store, 'base_url', e.target.value)}
        />
        <select
          aria-label="Model ID"
          className={FIELD}
          disabled={!form.provider_name || loading}
          value={form.model_name}
          onChange={(e) => editCustomForm(store, 'model_name', e.target.value)}
        >
          <option value="">{modelPrompt}</option>
          {choices.map((m: Json) => (
            <option key={m.model_id} value={m.model_id}>
              {m.model_id}
            </option>
          ))}
        </select>
      </div>
      <div className="grid gap-2 md:grid-cols-3">
        {/* The endpoint's key is a secret: typed hidden, never autofilled. */}
        <input
          type="password"
          autoComplete="off"
          aria-label="Endpoint API key"
          className={FIELD}
          placeholder="Enter API key (optional)"
          value={form.api_key}
          onChange={(e) => editCustomForm(store, 'api_key', e.target.value)}
        />
        <input
          aria-label="Input cost per million tokens"
          className={FIELD}
          placeholder="Input/1M $ (optional)"
          value={form.input_cost_per_1m}
          onChange={(e) => editCustomForm(store, 'input_cost_per_1m', e.target.value)}
        />
        <input
          aria-label="Output cost per million tokens"
          className={FIELD}
          placeholder="Output/1M $ (optional)"
          value={form.output_cost_per_1m}
          onChange={(e) => editCustomForm(store, 'output_cost_per_1m', e.target.value)}
        />
      </div>
      <div className="flex gap-2">
        <button type="button" className={SECONDARY} disabled={!complete || loading} onClick={() => void validateCustomModel(store)}>
          Validate
        </button>
        <button
          type="button"
          className={PRIMARY}
          disabled={saving || customValidation?.is_valid !== true}
          onClick={() => void saveCustomModel(store)}
        >
          {saving ? 'Saving...' : 'Save Validated Provider'}
        </button>
      </div>
      <FailureNote text={customFormError} />
      <ResultLine line={customValidation && endpointCheckLine(customValidation)} />
    </div>
  );
}

function StoredEndpoint({ model }: { model: Json }) {
  const store = useConsoleStore();
  const lists = useConsole();
  const facts = [
    'Provider: ' + providerDisplayName(endpointProvider(model, lists)),
    'Type: ' + (model.provider_type === 'ollama' ? 'Ollama Compliant' : 'OpenAI Compliant'),
    'Input/1M: $' + (model.input_cost_per_1m ?? 0),
    'Output/1M: $' + (model.output_cost_per_1m ?? 0),
    'Key: ' + (model.has_api_key ? 'Stored' : 'None'),
    ...(model.last_validated_latency_ms !== undefined && model.last_validated_latency_ms !== null
      ? [`Latency: ${model.last_validated_latency_ms}ms`]
      : []),
  ];
  return (
    <div className="group flex items-start justify-between rounded-lg border border-gray-200 p-4">
      <div className="min-w-0">
        <div className="flex items-center gap-2">
          <p className="text-base font-semibold text-gray-900">{model.model_name}</p>
          <span
            className={`rounded-full px-2 py-0.5 text-xs font-medium ${
              model.last_validated_at ? 'bg-green-100 text-green-800' : 'bg-gray-100 text-gray-700'
            }`}
          >
            {model.last_validated_at ? 'Validated Custom' : 'Custom'}
          </span>
        </div>
        <p className="text-xs text-gray-600">Model ID: {model.model_id}</p>
        <p className="text-xs text-gray-500">{model.base_url}</p>
        <div className="mt-2 flex flex-wrap gap-x-4 gap-y-1 text-xs text-gray-700">
          {facts.map((f) => (
            <span key={f}>{f}</span>
          ))}
        </div>
      </div>
      <DeleteButton label={`Delete ${model.model_name}`} onClick={() => void deleteCustomModel(store, model.model_id)} />
    </div>
  );
}

export function CustomModelsCard() {
  const customModels = useConsole((s) => s.customModels);
  return (
    <ModelsCard title="Custom Models" line="Configure OpenAI-compatible open-weight providers with validated model IDs.">
      <p className="rounded-lg bg-blue-50 px-3 py-2 text-sm text-blue-800">
        OpenAI-compatible custom provider setup: Provider and Model ID are required selections.
      </p>
      <CustomForm />
      {customModels.length === 0 ? (
        <p className="text-sm text-gray-500">No custom models configured.</p>
      ) : (
        customModels.map((m) => <StoredEndpoint key={m.model_id} model={m} />)
      )}
    </ModelsCard>
  );
}
