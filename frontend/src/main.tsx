import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { ErrorBoundary } from './components/ErrorBoundary';
import { ConsoleProvider } from './state/ConsoleContext';
import { createConsoleStore } from './state/consoleStore';
import { startPage } from './state/pageStart';
import './index.css';

const store = createConsoleStore();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ErrorBoundary>
      <ConsoleProvider value={store}>
        <App />
      </ConsoleProvider>
    </ErrorBoundary>
  </StrictMode>,
);

void startPage(store);
