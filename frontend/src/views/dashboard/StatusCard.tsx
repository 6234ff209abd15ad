import { type ComponentType, type ReactNode } from 'react';
import RefreshCw from 'lucide-react/icons/refresh-cw';

const DOTS = { green: 'bg-green-500', red: 'bg-red-500', amber: 'bg-amber-500', grey: 'bg-gray-300' };
export type Dot = keyof typeof DOTS;

interface Props {
  title: string;
  subtitle: string;
  Icon: ComponentType<{ className?: string }>;
  onRefresh: () => void;
  dot: Dot;
  status: string;
  children?: ReactNode;
}

export function StatusCard({ title, subtitle, Icon, onRefresh, dot, status, children }: Props) {
  return (
    <section className="rounded-xl border border-gray-200 bg-white p-5">
      <div className="flex items-start justify-between gap-3">
        <div className="flex items-start gap-3">
          <Icon className="mt-0.5 h-5 w-5 text-blue-600" />
          <div>
            <h2 className="text-base font-semibold text-gray-900">{title}</h2>
            <p className="text-xs text-gray-500">{subtitle}</p>
          </div>
        </div>
        <button
          type="button"
          onClick={onRefresh}
          className="inline-flex items-center gap-1 rounded-lg border border-gray-300 px-2 py-1 text-xs text-gray-700 hover:bg-gray-50"
        >
          <RefreshCw className="h-3 w-3" aria-hidden="true" />
          Refresh
        </button>
      </div>
      <div className="mt-4 flex items-center gap-2 text-sm">
        <span data-testid="status-dot" data-dot={dot} className={`h-2.5 w-2.5 rounded-full ${DOTS[dot]}`} />
        <span className="font-medium text-gray-900">{status}</span>
      </div>
      {children}
    </section>
  );
}
