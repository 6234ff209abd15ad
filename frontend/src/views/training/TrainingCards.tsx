import { type ReactNode } from 'react';
import { type Json } from '../../lib/json';
import { useConsole, useConsoleStore } from '../../state/ConsoleContext';
import { affinityColour, affinityRows, newInteractions, readiness, trainNow } from '../../state/training';
import { localDateTime } from '../history/InteractionCard';
import { Bar, StatusIcon } from './StatusIcon';

function Card({ title, note, children, className = '' }: { title: ReactNode; note?: string; children: ReactNode; className?: string }) {
  return (
    <section className={`rounded-xl border border-gray-200 bg-white p-5 ${className}`}>
      <h2 className="flex items-center gap-2 text-base font-semibold text-gray-900">{title}</h2>
      {note && <p className="text-xs text-gray-500">{note}</p>}
      <div className="mt-3">{children}</div>
    </section>
  );
}

const READINESS_TEXT = { grey: 'text-gray-600', amber: 'text-amber-700', green: 'text-green-700' } as const;
const capitalised = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);
const shown = (v: unknown) => (v === undefined || v === null || v === '' ? '—' : String(v));

export function ReadinessCard() {
  const store = useConsoleStore();
  const counts = useConsole((s) => s.interactionCounts);
  const busy = useConsole((s) => s.trainingBusy);
  const r = counts && readiness(counts.since_last);
  return (
    <Card title="Training Readiness">
      {counts && r && (
        <div className="space-y-2">
          <p className="text-sm text-gray-900">{newInteractions(counts.since_last)}</p>
          <p className={`text-xs font-medium ${READINESS_TEXT[r.colour]}`}>{r.word}</p>
          <Bar percent={r.percent} colour={r.colour} />
          <p className="text-xs text-gray-500">{counts.total} total interactions</p>
        </div>
      )}
      <button
        type="button"
        disabled={busy}
        onClick={() => trainNow(store)}
        className="mt-4 w-full rounded-lg bg-blue-600 px-4 py-2 text-sm font-semibold text-white hover:bg-blue-700"
      >
        {busy ? 'Training...' : 'Train Now'}
      </button>
    </Card>
  );
}

export function LatestRunCard() {
  const run = useConsole((s) => s.trainingStatus);
  const status = typeof run?.status === 'string' ? run.status : '';
  // The status route names a failed run's error "error"; a trigger's reply may say "error_message".
  const errorText = run?.error_message || run?.error;
  const note = run?.message || errorText;
  return (
    <Card
      className="md:col-span-2"
      title={
        <>
          Latest Run
          {status && (
            <span className="ml-2 inline-flex items-center gap-1 text-sm font-normal text-gray-700">
              <StatusIcon status={status} />
              {capitalised(status)}
            </span>
          )}
        </>
      }
    >
      {run ? (
        <div className="space-y-3">
          <div className="grid grid-cols-2 gap-3 md:grid-cols-4">
            {[
              ['Data Points', shown(run.data_points)],
              ['Models Updated', shown(run.models_updated)],
              ['Duration', run.duration_ms ? `${(run.duration_ms / 1000).toFixed(1)}s` : '—'],
              ['Job ID', shown(run.job_id)],
            ].map(([label, value]) => (
              <div key={label}>
                <p className="text-xs text-gray-500">{label}</p>
                <p className="text-sm font-semibold text-gray-900">{value}</p>
              </div>
            ))}
          </div>
          <p className="flex flex-wrap gap-x-4 text-xs text-gray-600">
            {run.started_at && <span>Started: {localDateTime(run.started_at)}</span>}
            {run.completed_at && <span>Completed: {localDateTime(run.completed_at)}</span>}
            {note && <span className={errorText ? 'text-red-600' : ''}>{note}</span>}
          </p>
        </div>
      ) : (
        <p className="text-sm text-gray-600">No training runs yet. Trigger your first run to see results here.</p>
      )}
    </Card>
  );
}

export function AffinitiesCard() {
  const affinities = useConsole((s) => s.modelAffinities);
  if (affinities.length === 0) return null;
  const { shown: rows, more } = affinityRows(affinities);
  return (
    <Card title="Model Affinities" note="How well each model serves you based on training">
      <div className="space-y-2">
        {rows.map((a: Json, i) => {
          const score = typeof a.affinity_score === 'number' ? a.affinity_score : 0;
          const percent = Math.round(score * 100);
          return (
            <div key={`${a.model_id}-${i}`} className="grid grid-cols-[minmax(0,2fr)_3fr_auto_auto] items-center gap-3 text-sm">
              <span className="truncate" title={a.model_id}>
                {a.model_id}
              </span>
              <Bar percent={percent} colour={affinityColour(score)} />
              <span className="w-12 text-right">{percent}%</span>
              <span className="w-16 text-right text-xs text-gray-500">{a.interaction_count} uses</span>
            </div>
          );
        })}
        {more && <p className="text-xs text-gray-500">{more}</p>}
      </div>
    </Card>
  );
}

export function TrainingHistoryTable() {
  const jobs = useConsole((s) => s.trainingJobs);
  if (jobs.length === 0) return null;
  return (
    <Card title="Training History">
      <table className="w-full text-left text-sm">
        <thead className="text-xs text-gray-500">
          <tr>
            {['Job', 'Status', 'Data Points', 'Models', 'Started', 'Completed'].map((h) => (
              <th key={h} className="px-2 py-1">
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {jobs.map((j: Json, i) => (
            <tr key={`${j.job_id}-${i}`} className="border-t border-gray-100">
              <td className="px-2 py-1">#{j.job_id}</td>
              <td className="px-2 py-1">
                <span className="inline-flex items-center gap-1 rounded-full bg-gray-100 px-2 py-0.5 text-xs">
                  <StatusIcon status={j.status} />
                  {j.status}
                </span>
              </td>
              <td className="px-2 py-1">{j.data_points}</td>
              <td className="px-2 py-1">{j.models_updated}</td>
              <td className="px-2 py-1">{j.started_at ? localDateTime(j.started_at) : '—'}</td>
              <td className="px-2 py-1">{j.completed_at ? localDateTime(j.completed_at) : '—'}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Card>
  );
}
