import { useEffect } from 'react';
import { type ErrorLogRecord } from '../errorLog/record';
import { FailureNote } from './FailureNote';
import { useConsole, useConsoleStore } from '../state/ConsoleContext';
import {
  REFRESH_MS,
  allSelected,
  clearErrorLog,
  recordAge,
  refreshErrorLog,
  sendLabel,
  sendSelectedErrors,
  shortMessage,
  toggleErrorSelected,
  toggleSelectAll,
  toggleShownStack,
} from '../state/errorReporter';

const BADGE_COLOURS: Record<string, string> = {
  error: 'bg-red-100 text-red-700',
  warning: 'bg-amber-100 text-amber-800',
  info: 'bg-blue-100 text-blue-700',
  panic: 'bg-purple-100 text-purple-700',
};

function RecordEntry({ record, selected, stackShown }: { record: ErrorLogRecord; selected: boolean; stackShown: boolean }) {
  const store = useConsoleStore();
  const severity = record.severity || 'error';
  return (
    <li className="border-b border-gray-100 px-3 py-2 last:border-b-0" data-testid="error-log-entry">
      <div className="flex items-start gap-2">
        <input
          type="checkbox"
          className="mt-1"
          checked={selected}
          onChange={() => toggleErrorSelected(store, record._id)}
          aria-label="Select error"
        />
        <div className="min-w-0 flex-1">
          <div className="flex items-start gap-2">
            <span className={`shrink-0 rounded px-1.5 py-0.5 text-[10px] font-semibold ${BADGE_COLOURS[severity] ?? 'bg-gray-100 text-gray-700'}`}>
              {severity.toUpperCase()}
            </span>
            <span className="min-w-0 text-sm break-words text-gray-900" title={record.error_message}>
              {shortMessage(record.error_message)}
            </span>
          </div>
          <div className="mt-0.5 text-xs text-gray-500">
            {record.request_path || '/'} • {recordAge(record._firstSeen, Date.now())}
          </div>
          {record.stack_trace && (
            <>
              <button type="button" className="mt-1 text-xs text-blue-600 hover:underline" onClick={() => toggleShownStack(store, record._id)}>
                {stackShown ? '▼ Hide stack' : '▶ Show stack'}
              </button>
              {stackShown && (
                <pre className="mt-1 max-h-40 overflow-auto rounded bg-gray-50 p-2 font-mono text-[11px] whitespace-pre-wrap text-gray-700">
                  {record.stack_trace}
                </pre>
              )}
            </>
          )}
        </div>
      </div>
    </li>
  );
}

// Lives inside the account dialog, so it exists (and refreshes) only while
// the dialog is open; selection and the shown stack survive in the state.
export function ErrorLogReporter() {
  const store = useConsoleStore();
  const records = useConsole((s) => s.errorLogRecords);
  const selection = useConsole((s) => s.errorLogSelection);
  const shownStack = useConsole((s) => s.errorLogShownStack);
  const sendError = useConsole((s) => s.errorLogSendError);

  useEffect(() => {
    refreshErrorLog(store);
    const timer = setInterval(() => refreshErrorLog(store), REFRESH_MS);
    return () => clearInterval(timer);
  }, [store]);

  return (
    <section className="mt-4 rounded-lg border border-gray-200 p-3" aria-label="Error Log Reporter">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold text-gray-900">Error Log Reporter</h3>
        <span className="text-xs text-gray-500">({records.length})</span>
      </div>
      {records.length === 0 ? (
        <p className="mt-2 text-sm text-gray-500">No errors captured yet. Errors will appear here automatically.</p>
      ) : (
        <>
          <div className="mt-2 flex gap-2">
            <button
              type="button"
              onClick={() => toggleSelectAll(store)}
              className="rounded border border-gray-300 px-2 py-1 text-xs text-gray-700 hover:bg-gray-50"
            >
              {allSelected(records, selection) ? 'Deselect All' : 'Select All'}
            </button>
            <button
              type="button"
              onClick={() => clearErrorLog(store)}
              className="rounded border border-gray-300 px-2 py-1 text-xs text-gray-700 hover:bg-gray-50"
            >
              Clear
            </button>
          </div>
          <ul className="mt-2 max-h-64 overflow-y-auto rounded border border-gray-200">
            {records.map((r) => (
              <RecordEntry key={r._id} record={r} selected={selection.includes(r._id)} stackShown={shownStack === r._id} />
            ))}
          </ul>
          <div className="mt-2 flex items-center justify-between">
            <span className="text-xs text-gray-500">{selection.length} selected</span>
            <button
              type="button"
              disabled={selection.length === 0}
              onClick={() => void sendSelectedErrors(store)}
              className="rounded bg-blue-600 px-3 py-1.5 text-xs font-medium text-white hover:bg-blue-700"
            >
              {sendLabel(selection.length)}
            </button>
          </div>
          <div className="mt-2">
            <FailureNote text={sendError} />
          </div>
        </>
      )}
    </section>
  );
}
