import { useMemo } from 'react';
import Clock from 'lucide-react/icons/clock';
import RefreshCw from 'lucide-react/icons/refresh-cw';
import { type Json } from '../../lib/json';
import { FailureNote } from '../../components/FailureNote';
import { formatRelativeTime } from '../../lib/text';
import { useNow } from '../../lib/useNow';
import { useConsole, useConsoleStore } from '../../state/ConsoleContext';
import { deleteLocalModel, groupRuntimeModels, runtimeDetail } from '../../state/localModels';
import { loadUserData } from '../../state/loadUserData';
import { checkLocalRuntimes } from '../../state/statusProbes';
import { DeleteButton, ModelsCard, SECONDARY } from './ModelsCard';

function RuntimeSection({ title, models, badge, running }: { title: string; models: Json[]; badge: string; running: boolean }) {
  if (models.length === 0) return null;
  return (
    <div>
      <h3 className="mb-2 text-sm font-semibold text-gray-700">{title}</h3>
      <div className="space-y-2">
        {models.map((m, i) => (
          <div key={`${m.name}-${i}`} className="flex items-center justify-between rounded-lg border border-gray-200 px-4 py-2">
            <div>
              <p className="text-sm font-medium text-gray-900">{m.name || 'Unknown'}</p>
              <p className="text-xs text-gray-500">{runtimeDetail(m)}</p>
            </div>
            <span
              className={`rounded-full px-2 py-0.5 text-xs font-medium ${running ? 'bg-green-100 text-green-800' : 'bg-gray-100 text-gray-600'}`}
            >
              {badge}
            </span>
          </div>
        ))}
      </div>
    </div>
  );
}

function ConfiguredModels({ models }: { models: Json[] }) {
  const store = useConsoleStore();
  if (models.length === 0) return null;
  return (
    <div>
      <h3 className="mb-2 text-sm font-semibold text-gray-700">Configured Local Models</h3>
      <div className="space-y-2">
        {models.map((m) => (
          <div key={m.model_id} className="group flex items-start justify-between rounded-lg border border-gray-200 p-4">
            <div className="min-w-0">
              <div className="flex items-center gap-2">
                <p className="text-base font-semibold text-gray-900">{m.model_name || m.model_id}</p>
                <span className="rounded-full bg-blue-100 px-2 py-0.5 text-xs font-medium text-blue-800">{m.provider}</span>
              </div>
              <p className="text-xs text-gray-600">{m.model_id}</p>
              <p className="text-xs text-gray-500">{m.endpoint}</p>
            </div>
            <DeleteButton label={`Delete ${m.model_id}`} onClick={() => void deleteLocalModel(store, m.model_id)} />
          </div>
        ))}
      </div>
    </div>
  );
}

export function LocalModelsCard() {
  const store = useConsoleStore();
  const ollamaModels = useConsole((s) => s.ollamaModels);
  const localModels = useConsole((s) => s.localModels);
  const syncedAt = useConsole((s) => s.localModelsSyncedAt);
  const refusal = useConsole((s) => s.localModelsError);
  const now = useNow();
  const groups = useMemo(() => groupRuntimeModels(ollamaModels), [ollamaModels]);
  const refresh = (
    <button
      type="button"
      className={`${SECONDARY} inline-flex items-center gap-1.5`}
      onClick={() => {
        void checkLocalRuntimes(store);
        void loadUserData(store);
      }}
    >
      <RefreshCw className="h-4 w-4" />
      Refresh
    </button>
  );
  return (
    <ModelsCard title="Local Models" line="Ollama and llama.cpp models running locally" action={refresh}>
      {localModels.length === 0 && ollamaModels.length === 0 && <p className="text-sm text-gray-500">No local models configured.</p>}
      <RuntimeSection title="Running Ollama Models" models={groups.runningOllama} badge="Running" running />
      <RuntimeSection title="Running llama.cpp Models" models={groups.llamaCpp} badge="Running" running />
      <RuntimeSection title="Installed (not running)" models={groups.installedOllama} badge="Not running" running={false} />
      <ConfiguredModels models={localModels} />
      <FailureNote text={refusal} />
      <p className="flex items-center gap-1.5 text-xs text-gray-500">
        <Clock className="h-3.5 w-3.5" />
        Last synced {formatRelativeTime(syncedAt, now)}
      </p>
    </ModelsCard>
  );
}
