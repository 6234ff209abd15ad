import CircleCheck from 'lucide-react/icons/circle-check';
import CircleX from 'lucide-react/icons/circle-x';
import Clock from 'lucide-react/icons/clock';
import RefreshCw from 'lucide-react/icons/refresh-cw';
import { formatRelativeTime } from '../../lib/text';
import { useNow } from '../../lib/useNow';
import { useConsole, useConsoleStore } from '../../state/ConsoleContext';
import { DAILY_UPDATES, UPDATE_INTERVALS, intervalDays, requestModelUpdate, updateButtonTooltip } from '../../state/modelUpdate';
import { saveUpdateInterval } from '../../state/preferencesSave';
import { lastTrainedAt } from '../../state/training';
import { FIELD, PRIMARY } from './ModelsCard';

function Outcome() {
  const status = useConsole((s) => s.modelUpdateStatus);
  const message = useConsole((s) => s.modelUpdateMessage);
  if (!message || (status !== 'success' && status !== 'error')) return null;
  const ok = status === 'success';
  const Icon = ok ? CircleCheck : CircleX;
  return (
    <p className={`flex items-center gap-1.5 text-sm ${ok ? 'text-green-700' : 'text-red-600'}`} role="status">
      <Icon className="h-4 w-4" />
      {message}
    </p>
  );
}

export function CatalogueUpdateCard() {
  const store = useConsoleStore();
  const s = useConsole();
  const now = useNow();
  const updating = s.modelUpdateStatus === 'updating';
  return (
    <section className="rounded-xl border border-gray-200 bg-white p-6 shadow-sm">
      <div className="flex flex-wrap items-start justify-between gap-4">
        <div className="min-w-0 flex-1 space-y-3">
          <div>
            <h2 className="text-lg font-semibold text-gray-900">Model Intelligence Engine</h2>
            <p className="mt-1 text-sm text-gray-600">
              ML-based routing model and comprehensive model metadata automatically updated via scraper and provider APIs
            </p>
          </div>
          <div className="flex flex-wrap gap-x-6 gap-y-1 text-xs text-gray-600">
            <span className="flex items-center gap-1">
              <Clock className="h-3.5 w-3.5" />
              ML Model last trained: {formatRelativeTime(lastTrainedAt(s.trainingStatus, s.trainingJobs), now)}
            </span>
            <span>Metadata last updated: {formatRelativeTime(s.lastModelUpdateAt, now)}</span>
            <span>Cloud key synced: {formatRelativeTime(s.cloudApiKeySyncedAt, now)}</span>
            <span>
              {s.remainingUpdateCalls}/{DAILY_UPDATES} updates remaining today
            </span>
          </div>
          <div className="flex flex-wrap items-center gap-3 text-sm">
            <label htmlFor="update-interval" className="text-gray-700">
              Auto-update interval
            </label>
            <select
              id="update-interval"
              className={FIELD}
              value={intervalDays(s.preferences)}
              onChange={(e) => void saveUpdateInterval(store, Number(e.target.value))}
            >
              {UPDATE_INTERVALS.map((i) => (
                <option key={i.days} value={i.days}>
                  {i.label}
                </option>
              ))}
            </select>
            {s.updateIntervalStatus && <span className="text-xs text-gray-600">{s.updateIntervalStatus}</span>}
          </div>
          <Outcome />
        </div>
        <button
          type="button"
          className={`${PRIMARY} inline-flex items-center gap-2`}
          disabled={updating || s.remainingUpdateCalls === 0}
          title={updateButtonTooltip(s.remainingUpdateCalls, s.updateResetTime)}
          onClick={() => void requestModelUpdate(store)}
        >
          <RefreshCw className={`h-4 w-4 ${updating ? 'animate-spin' : ''}`} />
          {updating ? 'Updating...' : 'Request Update'}
        </button>
      </div>
    </section>
  );
}
