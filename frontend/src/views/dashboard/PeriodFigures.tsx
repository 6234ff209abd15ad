import { Charts } from './Charts';
import { StatCards } from './StatCards';
import { useDashboardData } from './useDashboardData';

// The only part of the dashboard that follows the selected period, so a
// period switch redraws the stat cards and charts and nothing else.
export function PeriodFigures() {
  const { figures, trends, perModel } = useDashboardData();
  return (
    <>
      <StatCards figures={figures} />
      <Charts trends={trends} perModel={perModel} />
    </>
  );
}
