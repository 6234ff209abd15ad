import { textField, textList } from './decode';
import { type Json, finiteNumber, isObject, text } from './json';

export interface Recommendation {
  recommended_model: string;
  reason: string;
  alternative_models: string[];
  estimated_cost_cents: number | undefined;
}

function entryModel(entry: unknown): string {
  return isObject(entry) ? text(entry.model) || text(entry.Model) : '';
}

// The recommend route answers in two shapes: a named pick, or a ranked list.
export function normalizeRecommendation(reply: Json | null | undefined): Recommendation | undefined {
  if (!reply) return undefined;
  const results: unknown[] = Array.isArray(reply.results) ? reply.results : [];
  const named = textField(reply.recommended_model, 'recommend.recommended_model');
  if (named) {
    return {
      recommended_model: named,
      reason: textField(reply.reason, 'recommend.reason'),
      alternative_models: Array.isArray(reply.alternative_models)
        ? textList(reply.alternative_models, 'recommend.alternative_models')
        : results.slice(1).map(entryModel),
      estimated_cost_cents: finiteNumber(reply.estimated_cost_cents),
    };
  }
  if (results.length === 0) return undefined;
  return {
    recommended_model: entryModel(results[0]) || 'Unknown',
    reason: text(reply.reason) || 'Top-ranked model from scoring',
    alternative_models: results.slice(1).map(entryModel).filter((m) => m !== ''),
    estimated_cost_cents: finiteNumber(reply.estimated_cost_cents),
  };
}
