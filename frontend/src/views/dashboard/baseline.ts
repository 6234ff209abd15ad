import { type Json } from '../../lib/json';
import { pricePer1M } from '../../lib/money';

export interface Baseline {
  inputPer1M: number;
  outputPer1M: number;
  name: string;
}

const priced = (m: Json | undefined): m is Json => !!m && (Number(m.input_cost_per_1m) > 0 || Number(m.output_cost_per_1m) > 0);

function catalogueEntry(availableModels: Json[], id: unknown): Json | undefined {
  if (typeof id !== 'string' || id === '') return undefined;
  const wanted = id.toLowerCase();
  return availableModels.find((m) => typeof m?.model_id === 'string' && m.model_id.toLowerCase() === wanted);
}

function rawBaseline(chosenId: unknown, availableModels: Json[], popular: Json | null): { input: unknown; output: unknown; name: string } {
  const chosen = catalogueEntry(availableModels, chosenId);
  if (priced(chosen)) return { input: chosen.input_cost_per_1m, output: chosen.output_cost_per_1m, name: chosen.model_id };
  if (popular) {
    const popularName = popular.name || popular.model_id || '';
    if (Number(popular.input_cost_per_1m) > 0) return { input: popular.input_cost_per_1m, output: popular.output_cost_per_1m ?? 0, name: popularName };
    const entry = catalogueEntry(availableModels, popular.model_id);
    if (priced(entry)) return { input: entry.input_cost_per_1m, output: entry.output_cost_per_1m, name: popular.name || entry.model_id };
  }
  return { input: 2.5, output: 10, name: 'GPT-4o' };
}

// The model whose prices "Cost Saved" compares against: the user's choice,
// else the popular model (by its own prices or the catalogue's), else GPT-4o.
export function resolveBaseline(preferences: Json, availableModels: Json[], popularModel: Json | null): Baseline {
  const raw = rawBaseline(preferences.cost_baseline_model_id, availableModels, popularModel);
  return { inputPer1M: pricePer1M(raw.input), outputPer1M: pricePer1M(raw.output), name: raw.name };
}
