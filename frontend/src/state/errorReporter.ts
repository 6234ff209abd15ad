import '../errorLog/globals';
import { type ErrorLogRecord } from '../errorLog/record';
import { ensureRouterApiKey } from './auth/routerKey';
import { type ConsoleStore } from './consoleStore';

export const REFRESH_MS = 10_000;
export const NOTICE_MS = 3_000;
const MESSAGE_SHOWN = 50;

export function shortMessage(message: string): string {
  return message.length > MESSAGE_SHOWN ? `${message.slice(0, MESSAGE_SHOWN)}...` : message;
}

// Minutes only, also beyond an hour: the list is short-lived and exact.
export function recordAge(firstSeen: number | undefined, now: number): string {
  if (typeof firstSeen !== 'number') return 'just now';
  const minutes = Math.floor((now - firstSeen) / 60_000);
  return minutes < 1 ? 'just now' : `${minutes} min ago`;
}

export function sendLabel(selected: number): string {
  return `Send ${selected > 0 ? `${selected} ` : ''}error${selected === 1 ? '' : 's'} to operations`;
}

export function sentNotice(delivered: number): string {
  return `${delivered} error${delivered > 1 ? 's' : ''} sent to operations.`;
}

export function allSelected(records: readonly ErrorLogRecord[], selection: readonly string[]): boolean {
  return selection.length === records.length;
}

export function refreshErrorLog(store: ConsoleStore): void {
  const collector = window.LogCollector;
  if (collector) store.set({ errorLogRecords: collector.getBuffer() });
}

export function toggleErrorSelected(store: ConsoleStore, id: string): void {
  store.set(({ errorLogSelection }) => ({
    errorLogSelection: errorLogSelection.includes(id) ? errorLogSelection.filter((s) => s !== id) : [...errorLogSelection, id],
  }));
}

export function toggleSelectAll(store: ConsoleStore): void {
  store.set(({ errorLogRecords, errorLogSelection }) => ({
    errorLogSelection: allSelected(errorLogRecords, errorLogSelection) ? [] : errorLogRecords.map((r) => r._id),
  }));
}

export function toggleShownStack(store: ConsoleStore, id: string): void {
  store.set(({ errorLogShownStack }) => ({ errorLogShownStack: errorLogShownStack === id ? null : id }));
}

export function clearErrorLog(store: ConsoleStore): void {
  const collector = window.LogCollector;
  if (!collector) return;
  collector.clearBuffer();
  store.set({ errorLogRecords: [], errorLogSelection: [] });
}

function showNotice(store: ConsoleStore, text: string): void {
  store.set({ accountNotice: text });
  // A later notice keeps its own full time.
  setTimeout(() => {
    if (store.get().accountNotice === text) store.set({ accountNotice: '' });
  }, NOTICE_MS);
}

// One record at a time, in list order; these sends schedule no retry pass,
// a failed one simply stays listed.
export async function sendSelectedErrors(store: ConsoleStore): Promise<void> {
  const collector = window.LogCollector;
  const { errorLogSelection } = store.get();
  if (!collector || errorLogSelection.length === 0) return;
  const key = await ensureRouterApiKey(store);
  if (key) collector.updateApiKey(key);
  const chosen = store.get().errorLogRecords.filter((r) => errorLogSelection.includes(r._id));
  let delivered = 0;
  const failures = new Set<string>();
  for (const record of chosen) {
    try {
      await collector.send(record);
      delivered++;
    } catch (err) {
      console.error('Failed to send error:', err);
      failures.add(err instanceof Error ? err.message : String(err));
    }
  }
  if (delivered > 0) showNotice(store, sentNotice(delivered));
  const unsent = chosen.length - delivered;
  store.set({
    errorLogSelection: [],
    errorLogSendError: unsent > 0 ? `${unsent} error${unsent > 1 ? 's' : ''} not sent. ${[...failures].join('; ')}` : '',
  });
  refreshErrorLog(store);
}
