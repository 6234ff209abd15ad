import { useMemo } from 'react';
import { useConsole, useConsoleStore } from '../../state/ConsoleContext';
import { autoBaselineLabel, baselineOptions, baselineStatus, setPreference } from '../../state/preferences';
import { resolveBaseline } from '../dashboard/baseline';
import { FIELD, Panel } from './Panel';

export function CostBaselineCard() {
  const store = useConsoleStore();
  const chosen = useConsole((s) => s.preferences.cost_baseline_model_id) ?? '';
  const availableModels = useConsole((s) => s.availableModels);
  const popularModel = useConsole((s) => s.popularModel);
  const options = useMemo(() => baselineOptions(availableModels), [availableModels]);
  const status = baselineStatus(chosen, availableModels);
  // Says what the dashboard really does with an unpriced baseline: it falls
  // back to the one it uses when none is chosen.
  const fallback = resolveBaseline({}, availableModels, popularModel).name;
  return (
    <Panel
      title="Cost Savings Baseline"
      line={'The model used to calculate "Cost Saved" on the dashboard. Savings = what your usage would cost at this model\'s rates minus your actual cost.'}
    >
      <select
        className={FIELD}
        aria-label="Cost Savings Baseline"
        value={chosen}
        onChange={(e) => setPreference(store, 'cost_baseline_model_id', e.target.value)}
      >
        <option value="">{autoBaselineLabel(popularModel)}</option>
        {options.map((o) => (
          <option key={o.id} value={o.id}>
            {o.label}
          </option>
        ))}
      </select>
      {status.exists && !status.hasPricing && (
        <p className="mt-2 text-xs text-amber-700">
          Selected baseline has no pricing data yet. Cost Saved uses {fallback} until pricing is available.
        </p>
      )}
      {chosen && (
        <button type="button" className="mt-2 text-xs text-blue-700 hover:underline" onClick={() => setPreference(store, 'cost_baseline_model_id', '')}>
          Reset to auto (most popular model)
        </button>
      )}
    </Panel>
  );
}
