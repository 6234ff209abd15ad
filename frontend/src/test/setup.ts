import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';

// Waiting for a condition, never a fixed sleep: a loaded machine gets ten times the usual time.
configure({ asyncUtilTimeout: 10_000 });

// Every test starts from an empty page: no storage, no shell global, real
// timers, the page's own fetch and build settings.
beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  delete window.__VELNORA__;
  window.__uninstallFetchInterceptor?.();
  delete window.LogCollector;
  delete window.LogError;
  delete window.__uninstallFetchInterceptor;
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
  vi.restoreAllMocks();
  localStorage.clear();
});
