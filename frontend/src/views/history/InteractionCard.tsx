import { memo } from 'react';
import ChevronDown from 'lucide-react/icons/chevron-down';
import CircleCheck from 'lucide-react/icons/circle-check';
import CircleX from 'lucide-react/icons/circle-x';
import Clock from 'lucide-react/icons/clock';
import Star from 'lucide-react/icons/star';
import { interactionCostCents } from '../../lib/money';
import { type InteractionEntry } from '../../state/consoleState';
import { costLabel, dollars } from '../../state/history';

export const localDateTime = (time: string): string => (time ? new Date(time).toLocaleString() : '-');

function Stars({ rating, onRate }: { rating: number | null; onRate: (k: number) => void }) {
  return (
    <div className="text-right">
      <div className="flex gap-0.5">
        {[1, 2, 3, 4, 5].map((k) => (
          <button key={k} type="button" aria-label={`Rate ${k}`} onClick={() => onRate(k)} className="rounded p-0.5 hover:bg-yellow-50">
            <Star className={`h-4 w-4 ${rating !== null && k <= rating ? 'fill-yellow-400 text-yellow-400' : 'text-gray-300'}`} />
          </button>
        ))}
      </div>
      {rating !== null && <p className="text-xs text-gray-600">{rating} stars</p>}
    </div>
  );
}

function Figure({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div>
      <p className="text-xs text-gray-500">{label}</p>
      <div className="text-sm font-medium text-gray-900">{children}</div>
    </div>
  );
}

function Box({ title, children, tone = 'gray' }: { title: string; children: React.ReactNode; tone?: 'gray' | 'red' }) {
  const look = tone === 'red' ? 'border-red-200 bg-red-50 text-red-800' : 'border-gray-200 bg-gray-50 text-gray-800';
  return (
    <div className={`rounded-lg border p-3 ${look}`}>
      <p className="text-xs font-semibold">{title}</p>
      <p className="mt-1 text-sm break-words whitespace-pre-wrap">{children}</p>
    </div>
  );
}

interface Props {
  entry: InteractionEntry;
  open: boolean;
  onToggle: (id: number) => void;
  onRate: (requestId: string, rating: number) => void;
}

// Memoised: a rating or a toggle redraws one card, not a thousand.
export const InteractionCard = memo(function InteractionCard({ entry: e, open, onToggle, onRate }: Props) {
  const cost = costLabel(e);
  const Status = e.success_flag ? CircleCheck : CircleX;
  return (
    <article className="rounded-xl border border-gray-200 bg-white p-5">
      <div className="flex items-start gap-4">
        <Status className={`mt-1 h-5 w-5 shrink-0 ${e.success_flag ? 'text-green-600' : 'text-red-600'}`} aria-label={e.success_flag ? 'succeeded' : 'failed'} />
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <h3 className="font-semibold break-all text-gray-900">{e.model_id}</h3>
            <span className="rounded-full bg-blue-100 px-2 py-0.5 text-xs text-blue-800">{e.provider}</span>
            <span className="rounded-full bg-purple-100 px-2 py-0.5 text-xs text-purple-800">{e.prompt_category}</span>
          </div>
          <p className="mt-1 flex flex-wrap items-center gap-x-3 text-xs text-gray-500">
            <span className="inline-flex items-center gap-1">
              <Clock className="h-3 w-3" />
              {localDateTime(e.timestamp)}
            </span>
            <span>Session: {e.session_id.slice(0, 8)}</span>
            <span>Request: {e.request_id.slice(0, 12)}</span>
          </p>
        </div>
        <Stars rating={e.satisfaction_rating} onRate={(k) => onRate(e.request_id, k)} />
      </div>
      <div className="mt-4 grid grid-cols-2 gap-3 md:grid-cols-5">
        <Figure label="Latency">{e.latency_ms}ms</Figure>
        <Figure label="Input Tokens">{e.estimated_tokens}</Figure>
        <Figure label="Output Tokens">{e.actual_output_tokens}</Figure>
        <Figure label={cost.label}>
          {dollars(interactionCostCents(e))}{' '}
          <span className="rounded bg-gray-100 px-1.5 py-0.5 text-xs text-gray-700">{cost.badge}</span>
        </Figure>
        <Figure label="Complexity">{e.prompt_complexity_score.toFixed(1)}</Figure>
      </div>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => onToggle(e.id)}
        className="mt-4 flex w-full items-center justify-center gap-1 rounded-lg border border-gray-200 py-1.5 text-sm text-gray-700 hover:bg-gray-50"
      >
        {open ? 'Hide' : 'View'} Details
        <ChevronDown className={`h-4 w-4 transition-transform ${open ? '-rotate-90' : ''}`} />
      </button>
      {open && (
        <div className="mt-3 space-y-3">
          <Box title="Prompt">****</Box>
          {e.success_flag ? (
            <Box title="Output">****</Box>
          ) : (
            <Box title="Error" tone="red">
              {e.error_message || 'Request failed'}
            </Box>
          )}
          <div className="grid grid-cols-2 gap-3 md:grid-cols-4">
            <Figure label="Estimated Cost">{dollars(e.estimated_cost_cents)}</Figure>
            <Figure label="Actual Cost">{dollars(e.actual_cost_cents)}</Figure>
            <Figure label="Created At">{localDateTime(e.created_at)}</Figure>
            <Figure label="User ID">{e.user_id}</Figure>
          </div>
        </div>
      )}
      {!e.success_flag && e.error_message && (
        <div className="mt-3">
          <Box title="Error Message" tone="red">
            {e.error_message}
          </Box>
        </div>
      )}
    </article>
  );
});
