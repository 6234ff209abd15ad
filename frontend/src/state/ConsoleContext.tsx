import { createContext, useContext, useSyncExternalStore } from 'react';
import { type ConsoleState } from './consoleState';
import { type ConsoleStore } from './consoleStore';

const ConsoleContext = createContext<ConsoleStore | null>(null);

export const ConsoleProvider = ConsoleContext.Provider;

export function useConsoleStore(): ConsoleStore {
  const store = useContext(ConsoleContext);
  if (!store) throw new Error('useConsoleStore outside ConsoleProvider');
  return store;
}

// Views read the shared state through this hook; it re-renders on any change.
// A selector must return a value already held in the state (or a primitive),
// never a fresh object.
export function useConsole(): ConsoleState;
export function useConsole<T>(select: (state: ConsoleState) => T): T;
export function useConsole<T>(select?: (state: ConsoleState) => T): T | ConsoleState {
  const store = useConsoleStore();
  return useSyncExternalStore(store.subscribe, () => (select ? select(store.get()) : store.get()));
}
