import { render } from '@testing-library/react';
import { type ReactNode } from 'react';
import { ConsoleProvider } from '../state/ConsoleContext';
import { type ConsoleStore } from '../state/consoleStore';

// One view drawn against a store, as the frame would draw it.
export function renderView(store: ConsoleStore, view: ReactNode) {
  return render(<ConsoleProvider value={store}>{view}</ConsoleProvider>);
}
