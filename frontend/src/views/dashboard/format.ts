export type GoodDirection = 'up' | 'down' | 'neutral';

export interface Badge {
  text: string;
  trend: 'up' | 'down' | 'none';
  colour: 'green' | 'red' | 'blue' | 'grey';
}

export function changeBadge(change: number | null, good: GoodDirection): Badge {
  if (change === null) return { text: '—', trend: 'none', colour: 'grey' };
  const text = `${change > 0 ? '+' : ''}${change}%`;
  const trend = change < 0 ? 'down' : 'up';
  if (good === 'neutral') return { text, trend, colour: change === 0 ? 'grey' : 'blue' };
  const better = good === 'up' ? change > 0 : change < 0;
  return { text, trend, colour: better ? 'green' : 'red' };
}

export function formatSaved(dollars: number): string {
  return '$' + dollars.toFixed(dollars > 0 && dollars < 0.01 ? 4 : 2);
}

export function formatStatCost(totalCostCents: unknown): string {
  const cents = Number(totalCostCents) || 0;
  return cents === 0 ? 'Free' : '$' + (cents / 100).toFixed(4);
}

export function costSavedHint(baselineName: string): string {
  return (
    `Estimated savings vs ${baselineName || 'baseline model'}. Compares what your usage would cost at ` +
    `${baselineName || 'that model'}'s rates minus your actual cost. Change baseline in Preferences.`
  );
}
