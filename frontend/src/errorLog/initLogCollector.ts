import './globals';
import { flushShapeReports } from '../lib/decode';
import { LogCollector } from './LogCollector';

// Failures that escape every handler of the page; the page's own reporting of
// them goes on as before.
export function attachGlobalHandlers(collector: LogCollector): void {
  window.addEventListener('error', (event: ErrorEvent) => {
    const failure = event.error ?? new Error(event.message || 'Unknown error');
    collector.logError(failure, { severity: 'error', request_path: window.location.pathname });
  });
  window.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    const failure = event.reason instanceof Error ? event.reason : new Error(String(event.reason));
    collector.logError(failure, { severity: 'error', request_path: window.location.pathname });
  });
}

// A failed load is left unhandled on purpose: the rejection handler above then
// records it like any other.
async function loadFetchInterceptor(): Promise<void> {
  const { installFetchInterceptor, uninstallFetchInterceptor } = await import('./fetchInterceptor');
  installFetchInterceptor();
  window.__uninstallFetchInterceptor = uninstallFetchInterceptor;
}

// One collector per page: later sign-ins only hand it the new key.
export function initLogCollector(apiKey: string): LogCollector {
  const existing = window.LogCollector;
  if (existing) {
    existing.updateApiKey(apiKey);
    return existing;
  }
  const collector = new LogCollector({ apiKey });
  attachGlobalHandlers(collector);
  window.LogCollector = collector;
  window.LogError = (failure, context) => collector.logError(failure, context);
  flushShapeReports(window.LogError);
  void loadFetchInterceptor();
  return collector;
}
