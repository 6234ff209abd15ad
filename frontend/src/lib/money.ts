import { type Json } from './json';

function positive(value: unknown): number {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export function interactionCostCents(interaction: Json | null | undefined): number {
  if (!interaction) return 0;
  const actual = positive(interaction.actual_cost_cents ?? interaction.ActualCostCents);
  if (actual > 0) return actual;
  return positive(interaction.estimated_cost_cents ?? interaction.EstimatedCostCents);
}

// Catalogue prices arrive either per million tokens or per token; anything
// below a tenth of a cent per million can only be a per-token price.
export function pricePer1M(price: unknown): number {
  const n = positive(price);
  return n > 0 && n < 0.001 ? n * 1_000_000 : n;
}
