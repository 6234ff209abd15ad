import { BackendHealthCard } from './dashboard/BackendHealthCard';
import { ClientApiCard } from './dashboard/ClientApiCard';
import { DocsBanner } from './dashboard/DocsBanner';
import { LocalLlmCard } from './dashboard/LocalLlmCard';
import { ModelStatsTable } from './dashboard/ModelStatsTable';
import { PeriodFigures } from './dashboard/PeriodFigures';
import { TrainingServiceCard } from './dashboard/TrainingServiceCard';

export function DashboardView() {
  return (
    <div className="space-y-6">
      <DocsBanner />
      <div className="grid grid-cols-1 gap-4 md:grid-cols-2 xl:grid-cols-3">
        <BackendHealthCard />
        <LocalLlmCard />
        <TrainingServiceCard />
      </div>
      <ClientApiCard />
      <PeriodFigures />
      <ModelStatsTable />
    </div>
  );
}
