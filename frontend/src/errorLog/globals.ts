import { type LogCollector } from './LogCollector';
import { type ErrorContext } from './record';

// The collector is published page-wide so that the separately loaded request
// watch and the error boundary reach it without importing it.
declare global {
  interface Window {
    LogCollector?: LogCollector;
    LogError?: (failure: unknown, context?: ErrorContext) => void;
    __uninstallFetchInterceptor?: () => void;
  }
}

export {};
