import { Fragment } from 'react';
import ArrowRight from 'lucide-react/icons/arrow-right';
import RefreshCw from 'lucide-react/icons/refresh-cw';
import Sparkles from 'lucide-react/icons/sparkles';
import { FailureNote } from '../components/FailureNote';
import { useConsole, useConsoleStore } from '../state/ConsoleContext';
import { loadAllTraining } from '../state/training';
import { AffinitiesCard, LatestRunCard, ReadinessCard, TrainingHistoryTable } from './training/TrainingCards';

const STEPS = ['Collect usage', 'Compute rewards', 'Update model scores'];

export function TrainingView() {
  const store = useConsoleStore();
  const checkedAt = useConsole((s) => s.trainingCheckedAt);
  const message = useConsole((s) => s.trainingMessage);
  const failed = useConsole((s) => s.trainingMessageFailed);
  return (
    <div className="space-y-4">
      <div className="flex flex-wrap items-start justify-between gap-4">
        <div>
          <h2 className="flex items-center gap-2 text-lg font-semibold text-gray-900">
            <Sparkles className="h-5 w-5 text-blue-600" />
            Training
          </h2>
          <div className="mt-2 flex flex-wrap items-center gap-2 text-xs">
            {STEPS.map((step, i) => (
              <Fragment key={step}>
                <span className="rounded-full bg-blue-50 px-2 py-1 text-blue-800">{step}</span>
                {i < STEPS.length - 1 && <ArrowRight className="h-3 w-3 text-gray-400" />}
              </Fragment>
            ))}
          </div>
        </div>
        <div className="flex items-center gap-3 text-xs text-gray-500">
          {checkedAt && <span>Updated {new Date(checkedAt).toLocaleTimeString()}</span>}
          <button
            type="button"
            onClick={() => loadAllTraining(store)}
            className="inline-flex items-center gap-1.5 rounded-lg border border-gray-300 bg-white px-3 py-1.5 text-sm text-gray-700 hover:bg-gray-50"
          >
            <RefreshCw className="h-4 w-4" />
            Refresh
          </button>
        </div>
      </div>
      {message &&
        (failed ? (
          <FailureNote text={message} />
        ) : (
          <p className="rounded-lg border border-blue-200 bg-blue-50 px-4 py-2 text-sm text-blue-800" role="status">
            {message}
          </p>
        ))}
      <div className="grid gap-4 md:grid-cols-3">
        <ReadinessCard />
        <LatestRunCard />
      </div>
      <AffinitiesCard />
      <TrainingHistoryTable />
    </div>
  );
}
