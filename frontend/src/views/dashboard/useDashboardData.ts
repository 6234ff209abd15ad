import { useMemo } from 'react';
import { useConsole } from '../../state/ConsoleContext';
import { resolveBaseline } from './baseline';
import { dashboardFigures } from './figures';
import { periodInteractions, previousPeriodInteractions } from './period';
import { modelPerformance, usageTrends } from './series';

// Each derived value is recomputed only when one of its inputs changes; the
// interaction list can hold a thousand records.
export function useDashboardData() {
  const interactions = useConsole((s) => s.interactions);
  const period = useConsole((s) => s.period);
  const stats = useConsole((s) => s.stats);
  const availableModels = useConsole((s) => s.availableModels);
  const popularModel = useConsole((s) => s.popularModel);
  const baselineId = useConsole((s) => s.preferences.cost_baseline_model_id);

  const windows = useMemo(() => {
    const now = Date.now();
    return {
      inPeriod: periodInteractions(interactions, period, now),
      previous: previousPeriodInteractions(interactions, period, now),
    };
  }, [interactions, period]);
  const baseline = useMemo(
    () => resolveBaseline({ cost_baseline_model_id: baselineId }, availableModels, popularModel),
    [baselineId, availableModels, popularModel],
  );
  const figures = useMemo(
    () => dashboardFigures(stats, windows.inPeriod, windows.previous, baseline),
    [stats, windows, baseline],
  );
  const trends = useMemo(() => usageTrends(windows.inPeriod), [windows]);
  const perModel = useMemo(() => modelPerformance(windows.inPeriod), [windows]);
  return { figures, trends, perModel };
}
