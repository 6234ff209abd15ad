import CircleCheck from 'lucide-react/icons/circle-check';
import CircleX from 'lucide-react/icons/circle-x';
import Sparkles from 'lucide-react/icons/sparkles';
import Zap from 'lucide-react/icons/zap';
import { useNow } from '../../lib/useNow';
import { useConsole, useConsoleStore } from '../../state/ConsoleContext';
import { lastRunLine, loadInteractionCount, newInteractions, readiness, triggerTrainingRun } from '../../state/training';
import { Bar } from '../training/StatusIcon';

const WORD_COLOURS = { grey: 'text-gray-500', amber: 'text-amber-700', green: 'text-green-700' } as const;

export function TrainingServiceCard() {
  const store = useConsoleStore();
  const busy = useConsole((s) => s.trainingBusy);
  const counts = useConsole((s) => s.interactionCounts);
  const run = useConsole((s) => s.trainingStatus);
  const now = useNow();
  const r = counts && readiness(counts.since_last, 'Not enough data yet');
  return (
    <section className="rounded-xl border border-gray-200 bg-white p-5">
      <div className="flex items-start justify-between gap-3">
        <div className="flex items-start gap-3">
          <Sparkles className="mt-0.5 h-5 w-5 text-blue-600" />
          <div>
            <h2 className="text-base font-semibold text-gray-900">Training Service</h2>
            <p className="text-xs text-gray-500">Learns from your usage to improve model selection</p>
          </div>
        </div>
        <div className="flex gap-2">
          <button
            type="button"
            disabled={busy}
            onClick={() => {
              void triggerTrainingRun(store);
              void loadInteractionCount(store);
            }}
            className="inline-flex items-center gap-1 rounded-lg bg-blue-600 px-2 py-1 text-xs font-medium text-white hover:bg-blue-700"
          >
            <Zap className="h-3 w-3" aria-hidden="true" />
            Train Now
          </button>
          <button
            type="button"
            onClick={() => store.set({ activeTab: 'training' })}
            className="rounded-lg border border-gray-300 px-2 py-1 text-xs text-gray-700 hover:bg-gray-50"
          >
            Details
          </button>
        </div>
      </div>
      {counts && r && (
        <div className="mt-4 space-y-1 text-sm">
          <div className="flex justify-between gap-2">
            <span className="text-gray-900">{newInteractions(counts.since_last)} since last run</span>
            <span className={`text-xs font-medium ${WORD_COLOURS[r.colour]}`}>{r.word}</span>
          </div>
          <Bar percent={r.percent} colour={r.colour} />
          {counts.total > 0 && <p className="text-xs text-gray-500">{counts.total} total interactions</p>}
        </div>
      )}
      <p className="mt-3 flex items-center gap-1 text-xs text-gray-600">
        {lastRunLine(run, now)}
        {run?.status === 'completed' && <CircleCheck className="h-3.5 w-3.5 text-green-600" />}
        {run?.status === 'failed' && <CircleX className="h-3.5 w-3.5 text-red-600" />}
      </p>
    </section>
  );
}
