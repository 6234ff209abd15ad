import { BackendHealthCard } from './dashboard/BackendHealthCard';
import { Charts } from './dashboard/Charts';
import { ClientApiCard } from './dashboard/ClientApiCard';
import { DocsBanner } from './dashboard/DocsBanner';
import { LocalLlmCard } from './dashboard/LocalLlmCard';
import { ModelStatsTable } from './dashboard/ModelStatsTable';
import { StatCards } from './dashboard/StatCards';
import { TrainingServiceCard } from './dashboard/TrainingServiceCard';
import { useDashboardData } from './dashboard/useDashboardData';

export function DashboardView() {
  const { figures, trends, perModel, stats } = useDashboardData();
  return (
    <div className="space-y-6">
      <DocsBanner />
      <div className="grid grid-cols-1 gap-4 md:grid-cols-2 xl:grid-cols-3">
        <BackendHealthCard />
        <LocalLlmCard />
        <TrainingServiceCard />
      </div>
      <ClientApiCard />
      <StatCards figures={figures} />
      <Charts trends={trends} perModel={perModel} />
      <ModelStatsTable stats={stats} />
    </div>
  );
}
