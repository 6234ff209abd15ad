import { type Json } from '../../lib/json';

export type SummaryState = 'ready' | 'empty' | 'unknown';

export interface LocalSummary {
  total: number;
  ollama: number;
  llamaCpp: number;
  validatedCustom: Json[];
  state: SummaryState;
}

const isValidated = (m: Json) => !!m?.last_validated_at || (typeof m?.last_validated_latency_ms === 'number' && m.last_validated_latency_ms > 0);

export function localRuntimeSummary(
  customModels: Json[],
  ollamaCount: number | null,
  llamaCppCount: number | null,
  runtimeState: 'unknown' | 'available' | 'unavailable',
): LocalSummary {
  const validatedCustom = customModels.filter(isValidated);
  const ollama = Math.max(0, ollamaCount ?? 0);
  const llamaCpp = Math.max(0, llamaCppCount ?? 0);
  const total = ollama + llamaCpp + validatedCustom.length;
  const state: SummaryState = total > 0 ? 'ready' : runtimeState === 'unknown' ? 'unknown' : 'empty';
  return { total, ollama, llamaCpp, validatedCustom, state };
}
