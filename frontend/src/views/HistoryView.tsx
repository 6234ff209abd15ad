import { useCallback, useEffect, useMemo } from 'react';
import History from 'lucide-react/icons/history';
import LoaderCircle from 'lucide-react/icons/loader-circle';
import MessageSquare from 'lucide-react/icons/message-square';
import RefreshCw from 'lucide-react/icons/refresh-cw';
import { FailureNote } from '../components/FailureNote';
import { useConsole, useConsoleStore } from '../state/ConsoleContext';
import { historySummary, loadUserInteractions, rateInteraction } from '../state/history';
import { InteractionCard } from './history/InteractionCard';

function Summary() {
  const entries = useConsole((s) => s.historyInteractions);
  const summary = useMemo(() => historySummary(entries), [entries]);
  const figures: [string, string | number][] = [
    ['Total Interactions', summary.total],
    ['Success Rate', summary.successRate],
    ['Avg Latency', summary.avgLatency],
    ['Total Cost', summary.totalCost],
  ];
  return (
    <section className="rounded-xl border border-gray-200 bg-white p-5">
      <h2 className="text-base font-semibold text-gray-900">Interaction Summary</h2>
      <div className="mt-3 grid grid-cols-2 gap-4 md:grid-cols-4">
        {figures.map(([label, value]) => (
          <div key={label}>
            <p className="text-xs text-gray-500">{label}</p>
            <p className="text-lg font-semibold text-gray-900">{value}</p>
          </div>
        ))}
      </div>
    </section>
  );
}

function EmptyBox({ loading }: { loading: boolean }) {
  return (
    <div className="rounded-xl border border-gray-200 bg-white p-10 text-center text-gray-600">
      {loading ? (
        <>
          <LoaderCircle className="mx-auto h-6 w-6 animate-spin" />
          <p className="mt-2">Loading interactions...</p>
        </>
      ) : (
        <>
          <MessageSquare className="mx-auto h-6 w-6" />
          <p className="mt-2 font-medium">No interactions found</p>
          <p className="text-sm">Start using the playground to generate interactions</p>
        </>
      )}
    </div>
  );
}

export function HistoryView() {
  const store = useConsoleStore();
  const entries = useConsole((s) => s.historyInteractions);
  const loading = useConsole((s) => s.loading);
  const openId = useConsole((s) => s.expandedInteractionId);
  const error = useConsole((s) => s.historyError);

  // Mounting this view means the tab was just entered.
  useEffect(() => {
    void loadUserInteractions(store);
  }, [store]);

  const toggle = useCallback((id: number) => store.set((s) => ({ expandedInteractionId: s.expandedInteractionId === id ? null : id })), [store]);
  const rate = useCallback((requestId: string, rating: number) => void rateInteraction(store, requestId, rating), [store]);

  return (
    <div className="space-y-4">
      <div className="flex items-center justify-between">
        <div className="flex items-center gap-3">
          <History className="h-6 w-6 text-blue-600" />
          <div>
            <h2 className="text-lg font-semibold text-gray-900">User Interactions</h2>
            <p className="text-sm text-gray-600">View your complete interaction history</p>
          </div>
        </div>
        <button
          type="button"
          disabled={loading}
          onClick={() => void loadUserInteractions(store)}
          className="inline-flex items-center gap-1.5 rounded-lg border border-gray-300 bg-white px-3 py-1.5 text-sm text-gray-700 hover:bg-gray-50"
        >
          <RefreshCw className={`h-4 w-4 ${loading ? 'animate-spin' : ''}`} />
          Refresh
        </button>
      </div>
      <FailureNote text={error} />
      {entries.length === 0 ? (
        <EmptyBox loading={loading} />
      ) : (
        <>
          {entries.map((e) => (
            <InteractionCard key={e.id} entry={e} open={e.id === openId} onToggle={toggle} onRate={rate} />
          ))}
          <Summary />
        </>
      )}
    </div>
  );
}
