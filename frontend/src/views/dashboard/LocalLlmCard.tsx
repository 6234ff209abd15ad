import { useMemo } from 'react';
import Cpu from 'lucide-react/icons/cpu';
import { useConsole, useConsoleStore } from '../../state/ConsoleContext';
import { checkLocalRuntimes } from '../../state/statusProbes';
import { localRuntimeSummary } from './localSummary';
import { StatusCard } from './StatusCard';

const LOOK = {
  ready: ['green', 'Local ready'],
  empty: ['amber', 'No local models configured'],
  unknown: ['grey', 'Checking local runtimes'],
} as const;

const OLLAMA_WORD = { available: 'Ready', unavailable: 'Not detected', unknown: 'Checking' };

export function LocalLlmCard() {
  const store = useConsoleStore();
  const customModels = useConsole((s) => s.customModels);
  const ollamaCount = useConsole((s) => s.ollamaCount);
  const llamaCppCount = useConsole((s) => s.llamaCppCount);
  const runtimeState = useConsole((s) => s.localRuntimeState);
  const statusWord = useConsole((s) => s.localRuntimeStatusWord);
  const summary = useMemo(
    () => localRuntimeSummary(customModels, ollamaCount, llamaCppCount, runtimeState),
    [customModels, ollamaCount, llamaCppCount, runtimeState],
  );
  const [dot, label] = LOOK[summary.state];
  const custom = summary.validatedCustom;
  return (
    <StatusCard
      title="Local LLM"
      subtitle="Unified local runtime: Ollama + llama.cpp + validated custom models"
      Icon={Cpu}
      onRefresh={() => void checkLocalRuntimes(store)}
      dot={dot}
      status={label}
    >
      <div className="mt-2 space-y-1 text-xs text-gray-600">
        <p>
          {summary.total} local model{summary.total === 1 ? '' : 's'} detected ({summary.ollama} Ollama, {summary.llamaCpp} llama.cpp,{' '}
          {custom.length} custom)
        </p>
        <p>Ollama: {OLLAMA_WORD[runtimeState]}</p>
        <p>llama.cpp: {summary.llamaCpp > 0 ? 'Ready' : 'Not detected'}</p>
        {custom.length > 0 && (
          <div className="flex flex-wrap gap-1 pt-1">
            {custom.slice(0, 3).map((m, i) => (
              <span key={`${m.model_id}-${i}`} className="rounded-full bg-blue-50 px-2 py-0.5 text-blue-700">
                {m.model_name}
              </span>
            ))}
            {custom.length > 3 && <span className="rounded-full bg-gray-100 px-2 py-0.5">+{custom.length - 3} more</span>}
          </div>
        )}
        {runtimeState === 'available' && statusWord && <p>{statusWord}</p>}
      </div>
    </StatusCard>
  );
}
