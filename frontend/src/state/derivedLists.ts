import { useMemo } from 'react';
import { type Json } from '../lib/json';
import { modelParamCount } from '../lib/models';
import { useConsole } from './ConsoleContext';

const nameOf = (m: Json) => String(m.model_name || m.model_id || '');

// Smallest first, models without a size last; equal sizes by name.
export function localModelsBySize(localModels: Json[]): Json[] {
  return [...localModels].sort((a, b) => {
    const sa = modelParamCount(a);
    const sb = modelParamCount(b);
    if (sa !== sb) {
      if (sa === undefined) return 1;
      if (sb === undefined) return -1;
      return sa - sb;
    }
    return nameOf(a).localeCompare(nameOf(b));
  });
}

export interface ModelChoice {
  id: string;
  label: string;
}

export function localModelChoices(ollamaModels: Json[], bySize: Json[]): { running: ModelChoice[]; available: ModelChoice[] } {
  const running: ModelChoice[] = [];
  const available: ModelChoice[] = [];
  const seen = new Set<string>();
  for (const m of ollamaModels) {
    const name = typeof m?.name === 'string' ? m.name.trim() : '';
    if (!name || seen.has(name)) continue;
    seen.add(name);
    if (m.running) running.push({ id: name, label: `${name} (running)` });
    else available.push({ id: name, label: name });
  }
  for (const m of bySize) {
    const id = typeof m?.model_id === 'string' ? m.model_id.trim() : '';
    if (!id || seen.has(id)) continue;
    seen.add(id);
    available.push({ id, label: m.model_name || id });
  }
  return { running, available };
}

export function useLocalModelsBySize(): Json[] {
  const localModels = useConsole((s) => s.localModels);
  return useMemo(() => localModelsBySize(localModels), [localModels]);
}

export function useLocalModelChoices() {
  const ollamaModels = useConsole((s) => s.ollamaModels);
  const bySize = useLocalModelsBySize();
  return useMemo(() => localModelChoices(ollamaModels, bySize), [ollamaModels, bySize]);
}
