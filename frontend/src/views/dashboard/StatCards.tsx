import { type ComponentType, type ReactNode } from 'react';
import Activity from 'lucide-react/icons/activity';
import Clock from 'lucide-react/icons/clock';
import DollarSign from 'lucide-react/icons/dollar-sign';
import TrendingDown from 'lucide-react/icons/trending-down';
import TrendingUp from 'lucide-react/icons/trending-up';
import { SparkleIcon } from '../../components/SparkleIcon';
import { type DashboardFigures } from './figures';
import { type GoodDirection, changeBadge, costSavedHint, formatSaved } from './format';

const BADGE_COLOURS = {
  green: 'bg-green-50 text-green-700',
  red: 'bg-red-50 text-red-700',
  blue: 'bg-blue-50 text-blue-700',
  grey: 'bg-gray-100 text-gray-600',
};

function ChangeBadge({ change, good }: { change: number | null; good: GoodDirection }) {
  const badge = changeBadge(change, good);
  const Trend = badge.trend === 'down' ? TrendingDown : TrendingUp;
  return (
    <span data-testid="change-badge" data-colour={badge.colour} className={`inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-xs font-medium ${BADGE_COLOURS[badge.colour]}`}>
      {badge.trend !== 'none' && <Trend className="h-3 w-3" aria-label={badge.trend === 'down' ? 'falling' : 'rising'} />}
      {badge.text}
    </span>
  );
}

// The hint shows on pointer rest and on keyboard focus alike.
function HoverHint({ hint }: { hint: string }) {
  return (
    <span className="group relative">
      <span tabIndex={0} aria-describedby="cost-saved-hint" className="cursor-help rounded text-gray-400 focus-visible:outline-2 focus-visible:outline-blue-500">
        *
      </span>
      <span
        id="cost-saved-hint"
        role="tooltip"
        className="invisible absolute top-5 left-0 z-20 w-72 rounded-lg bg-gray-900 p-2 text-xs font-normal text-white group-focus-within:visible group-hover:visible"
      >
        {hint}
      </span>
    </span>
  );
}

interface CardProps {
  label: ReactNode;
  value: string;
  change: number | null;
  good: GoodDirection;
  Icon: ComponentType<{ className?: string }>;
}

function StatCard({ label, value, change, good, Icon }: CardProps) {
  return (
    <div className="rounded-xl border border-gray-200 bg-white p-5">
      <div className="flex items-center justify-between">
        <span className="text-sm text-gray-500">{label}</span>
        <Icon className="h-4 w-4 text-blue-600" />
      </div>
      <div className="mt-2 text-2xl font-semibold text-gray-900">{value}</div>
      <div className="mt-2">
        <ChangeBadge change={change} good={good} />
      </div>
    </div>
  );
}

export function StatCards({ figures }: { figures: DashboardFigures }) {
  return (
    <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 xl:grid-cols-4">
      <StatCard label="Total Requests" value={String(figures.totalRequests)} change={figures.requestsChange} good="up" Icon={Activity} />
      <StatCard label="Total Spent" value={'$' + figures.totalCost.toFixed(4)} change={figures.costChange} good="neutral" Icon={DollarSign} />
      <StatCard
        label={
          <>
            Cost Saved <HoverHint hint={costSavedHint(figures.baselineModelName)} />
          </>
        }
        value={formatSaved(figures.moneySaved)}
        change={figures.savedChange}
        good="up"
        Icon={SparkleIcon}
      />
      <StatCard label="Avg Latency" value={`${figures.avgLatency}ms`} change={figures.latencyChange} good="down" Icon={Clock} />
    </div>
  );
}
