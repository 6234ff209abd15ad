import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, expect, it, vi } from 'vitest';
import { App } from '../App';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { ConsoleProvider } from '../state/ConsoleContext';
import { API, signedInStore } from '../test/consoleFixture';
import { captureConsole, installFakeFetch } from '../test/fakeFetch';
import { TABS } from './tabs';

beforeEach(() => {
  captureConsole();
  vi.stubEnv('VITE_CLOUD_API_BASE', '');
});

const FORWARD = `${API}/api/v1/logs/forward`;
const TRAINING = (path: string) => `${API}/api/v1/training/${path}?user_id=ann`;

// Answers outside the backend's contract, one route at a time; every other
// route answers an empty record.
const ODD_REPLIES: [string, string, unknown][] = [
  ['custom endpoints as a record', `${API}/api/users/ann/custom-models`, { models: {} }],
  ['the catalogue as a record', `${API}/api/models`, { models: {} }],
  ['the key list as a text', `${API}/api/keys`, { providers: 'openai' }],
  ['a null training job', TRAINING('history'), { jobs: [null] }],
  ['a record for a job status and id', TRAINING('history'), { jobs: [{ status: { state: 'done' }, job_id: { n: 1 } }] }],
  ['a record for the training status', TRAINING('status'), { status: { state: 'idle' } }],
  ['a null runtime model and a record for a name', `${API}/api/ollama/models`, { models: [null, { name: { tag: 'x' }, running: true }] }],
  ['a record for a local model id', `${API}/api/users/ann/local-models`, { models: [{ model_id: { id: 1 }, model_name: 'm' }] }],
  ['a record for a custom endpoint name', `${API}/api/users/ann/custom-models`, { models: [{ model_id: 'custom-1', model_name: { id: 1 } }] }],
];

it.each(ODD_REPLIES)('%s: every tab still draws, and the answer is reported', async (_name, url, body) => {
  // Reports stay in the collector's list while the backend does not take them.
  installFakeFetch((u) => (u === url ? { body } : u === FORWARD ? { status: 503 } : { body: {} }));
  const store = signedInStore();
  render(
    <ErrorBoundary>
      <ConsoleProvider value={store}>
        <App />
      </ConsoleProvider>
    </ErrorBoundary>,
  );
  await waitFor(() => expect(window.LogCollector).toBeDefined());
  for (const tab of TABS) {
    fireEvent.click(screen.getByRole('button', { name: tab.label }));
    await act(async () => {});
  }
  const reports = () => window.LogCollector!.getBuffer().filter((r) => r.error_message.startsWith('Unexpected reply shape at '));
  await waitFor(() => expect(reports()).not.toEqual([]));
  expect(reports()[0].severity).toBe('warning');
  expect(screen.queryByText('Something went wrong')).toBeNull();
  expect(screen.getByRole('navigation', { name: 'Main' })).toBeTruthy();
});
