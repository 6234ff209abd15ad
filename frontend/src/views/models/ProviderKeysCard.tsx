import { type MouseEvent, type ReactNode } from 'react';
import ChevronRight from 'lucide-react/icons/chevron-right';
import Eye from 'lucide-react/icons/eye';
import EyeOff from 'lucide-react/icons/eye-off';
import Pencil from 'lucide-react/icons/pencil';
import Trash2 from 'lucide-react/icons/trash-2';
import { type Json } from '../../lib/json';
import { providerDisplayName } from '../../lib/models';
import { useConsole, useConsoleStore } from '../../state/ConsoleContext';
import {
  cancelKeyEdit,
  deleteProviderKey,
  keyCheckLine,
  modelFacts,
  providerModelsFor,
  providerOptions,
  saveEditedKey,
  saveProviderKey,
  startKeyEdit,
  validateProviderKey,
} from '../../state/providerKeys';
import { FailureNote } from '../../components/FailureNote';
import { FIELD, ModelsCard, ON_HOVER, PRIMARY, ResultLine, SECONDARY } from './ModelsCard';


function KeyCheckLine() {
  const validation = useConsole((s) => s.keyValidation);
  const refusal = useConsole((s) => s.keyFormError);
  return (
    <>
      <FailureNote text={refusal} />
      <ResultLine line={validation && keyCheckLine(validation)} />
    </>
  );
}

function KeyForm() {
  const store = useConsoleStore();
  const availableProviders = useConsole((s) => s.availableProviders);
  const keyProvider = useConsole((s) => s.keyProvider);
  const keyInput = useConsole((s) => s.keyInput);
  const validating = useConsole((s) => s.keyValidating);
  return (
    <div className="flex flex-wrap gap-2">
      <select
        aria-label="Provider"
        value={keyProvider}
        onChange={(e) => store.set({ keyProvider: e.target.value })}
        className={FIELD}
      >
        {providerOptions(availableProviders).map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
      {/* Provider keys are secrets: typed hidden, never offered by the browser's autofill. */}
      <input
        type="password"
        autoComplete="off"
        aria-label="API key"
        placeholder="Enter API key"
        value={keyInput}
        onChange={(e) => store.set({ keyInput: e.target.value })}
        className={`${FIELD} min-w-64 flex-1`}
      />
      <button
        type="button"
        className={SECONDARY}
        disabled={validating || keyInput.trim() === ''}
        onClick={() => void validateProviderKey(store, keyProvider, keyInput)}
      >
        {validating ? 'Validating...' : 'Validate'}
      </button>
      <button type="button" className={PRIMARY} onClick={() => void saveProviderKey(store)}>
        Save Key
      </button>
    </div>
  );
}

function EditKeyCard({ provider }: { provider: string }) {
  const store = useConsoleStore();
  const editKeyInput = useConsole((s) => s.editKeyInput);
  const validating = useConsole((s) => s.keyValidating);
  const blank = editKeyInput.trim() === '';
  return (
    <div className="space-y-3 rounded-lg border border-blue-200 bg-blue-50 p-4">
      <p className="font-medium text-gray-900">{providerDisplayName(provider)}</p>
      <input
        type="password"
        autoComplete="off"
        autoFocus
        aria-label={`New API key for ${providerDisplayName(provider)}`}
        placeholder="Enter new API key"
        value={editKeyInput}
        onChange={(e) => store.set({ editKeyInput: e.target.value })}
        className={`${FIELD} w-full`}
      />
      <KeyCheckLine />
      <div className="flex gap-2">
        <button
          type="button"
          className={SECONDARY}
          disabled={validating || blank}
          onClick={() => void validateProviderKey(store, provider, editKeyInput)}
        >
          {validating ? 'Validating...' : 'Validate'}
        </button>
        <button type="button" className={PRIMARY} disabled={blank} onClick={() => void saveEditedKey(store, provider)}>
          Save
        </button>
        <button type="button" className={SECONDARY} onClick={() => cancelKeyEdit(store)}>
          Cancel
        </button>
      </div>
    </div>
  );
}

function IconButton({ label, onClick, children, hidden }: { label: string; onClick: () => void; children: ReactNode; hidden?: boolean }) {
  const reveal = hidden ? ON_HOVER : '';
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={(e: MouseEvent) => {
        // These act on the key; only the rest of the row opens the model list.
        e.stopPropagation();
        onClick();
      }}
      className={`rounded p-1.5 text-gray-500 hover:bg-gray-100 hover:text-gray-900 ${reveal}`}
    >
      {children}
    </button>
  );
}

function StoredKeyRow({ provider }: { provider: string }) {
  const store = useConsoleStore();
  const revealed = useConsole((s) => s.revealedKeys[provider] === true);
  const expanded = useConsole((s) => s.expandedKeyProvider === provider);
  const toggle = () => store.set((s) => ({ expandedKeyProvider: s.expandedKeyProvider === provider ? null : provider }));
  const name = providerDisplayName(provider);
  return (
    <div className="group cursor-pointer rounded-lg border border-gray-200 bg-white p-4 hover:border-gray-300" onClick={toggle}>
      <div className="flex items-center gap-3">
        <button
          type="button"
          aria-expanded={expanded}
          onClick={(e) => {
            e.stopPropagation();
            toggle();
          }}
          className="flex min-w-0 flex-1 items-center gap-3 text-left"
        >
          <span className="font-medium text-gray-900">{name}</span>
          <span className="rounded-full bg-green-100 px-2 py-0.5 text-xs font-medium text-green-800">Stored</span>
          <span className="truncate font-mono text-sm text-gray-500">
            {/* No route returns a stored key, so the revealed state has nothing to show. */}
            {revealed ? 'Stored keys cannot be shown again' : '••••••••••••••••'}
          </span>
        </button>
        <IconButton
          label={revealed ? 'Hide key' : 'Show key'}
          onClick={() => store.set((s) => ({ revealedKeys: { ...s.revealedKeys, [provider]: !s.revealedKeys[provider] } }))}
        >
          {revealed ? <EyeOff className="h-4 w-4" /> : <Eye className="h-4 w-4" />}
        </IconButton>
        <IconButton label={`Edit ${name} key`} hidden onClick={() => startKeyEdit(store, provider)}>
          <Pencil className="h-4 w-4" />
        </IconButton>
        <IconButton label={`Delete ${name} key`} hidden onClick={() => void deleteProviderKey(store, provider)}>
          <Trash2 className="h-4 w-4" />
        </IconButton>
        <ChevronRight className={`h-4 w-4 text-gray-400 transition-transform ${expanded ? 'rotate-90' : ''}`} />
      </div>
      <p className="mt-1 text-xs text-gray-500">Click to view available models</p>
    </div>
  );
}

function ModelCard({ model }: { model: Json }) {
  return (
    <div className="rounded-lg border border-gray-200 bg-white p-3">
      <p className="font-medium text-gray-900">{model.model_id || 'Unknown Model'}</p>
      <p className="text-xs text-gray-500">Provider: {model.provider}</p>
      <div className="mt-2 grid grid-cols-2 gap-x-4 gap-y-1 text-xs text-gray-700">
        {modelFacts(model).map((fact) => (
          <span key={fact}>{fact}</span>
        ))}
      </div>
    </div>
  );
}

function ModelsPanel({ provider }: { provider: string }) {
  const providerModels = useConsole((s) => s.providerModels);
  const models = providerModelsFor(providerModels, provider);
  if (models.length === 0) {
    return <p className="px-4 py-3 text-sm text-gray-500">No model data available for this provider.</p>;
  }
  return (
    <div className="px-4 py-3">
      <p className="mb-2 text-sm font-medium text-gray-700">{models.length} models available:</p>
      <div className="max-h-96 space-y-2 overflow-y-auto">
        {models.map((m, i) => (
          <ModelCard key={`${m.model_id}-${i}`} model={m} />
        ))}
      </div>
    </div>
  );
}

function StoredKeys() {
  const apiKeys = useConsole((s) => s.apiKeys);
  const editing = useConsole((s) => s.editingKeyProvider);
  const expanded = useConsole((s) => s.expandedKeyProvider);
  if (apiKeys.length === 0) return <p className="text-sm text-gray-500">No API keys saved.</p>;
  return (
    <div className="space-y-3">
      {apiKeys.map((provider) => (
        <div key={provider}>
          {editing === provider ? <EditKeyCard provider={provider} /> : <StoredKeyRow provider={provider} />}
          {expanded === provider && <ModelsPanel provider={provider} />}
        </div>
      ))}
    </div>
  );
}

export function ProviderKeysCard() {
  return (
    <ModelsCard title="Model Providers" line="Add provider API keys and view available models">
      <KeyForm />
      <KeyCheckLine />
      <StoredKeys />
    </ModelsCard>
  );
}
