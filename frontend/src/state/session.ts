import { type ConsoleState } from './consoleState';
import { type ConsoleStore } from './consoleStore';

// A guard for replies that may outlive the user who asked for them: it tells
// whether the session that started a request is still the current one.
export function sessionGuard(store: ConsoleStore): () => boolean {
  const session = store.get().session;
  return () => store.get().session === session;
}

// Applies a patch only while the session that asked is still current.
export function setForSession(
  store: ConsoleStore,
  current: () => boolean,
  patch: Partial<ConsoleState> | ((s: ConsoleState) => Partial<ConsoleState>),
): void {
  if (current()) store.set(patch);
}
