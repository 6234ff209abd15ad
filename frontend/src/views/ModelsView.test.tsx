import { act, fireEvent, screen, within } from '@testing-library/react';
import { beforeEach, expect, it, vi } from 'vitest';
import { initialCustomForm } from '../state/consoleState';
import { API, signedInStore } from '../test/consoleFixture';
import { type FakeReply, captureConsole, installFakeFetch } from '../test/fakeFetch';
import { renderView } from '../test/renderView';
import { ModelsView } from './ModelsView';

beforeEach(() => {
  captureConsole();
});

function serve(routes: Record<string, FakeReply>) {
  return installFakeFetch((url, init) => routes[`${init.method ?? 'GET'} ${url}`]);
}

const ENDPOINT = {
  id: 1,
  model_id: 'custom-0123456789ab',
  provider_type: 'openai',
  base_url: 'http://127.0.0.1:9000/v1',
  model_name: 'deepseek-chat',
  has_api_key: true,
  input_cost_per_1m: 0.3,
  output_cost_per_1m: 1.2,
  last_validated_at: '2026-12-01T10:00:00Z',
  last_validated_latency_ms: 36,
};

it('a stored endpoint and a stored key show what is stored, under the provider the user chose', () => {
  const store = signedInStore();
  store.set({ customModels: [ENDPOINT], customProviderModels: { deepseek: [{ model_id: 'deepseek-chat' }] }, apiKeys: ['openai'] });
  renderView(store, <ModelsView />);
  const card = screen.getByText('Model ID: custom-0123456789ab').closest('div.group') as HTMLElement;
  expect(within(card).getByText('Validated Custom')).toBeTruthy();
  expect(within(card).getByText('Provider: DeepSeek')).toBeTruthy();
  expect(within(card).getByText('Key: Stored')).toBeTruthy();
  expect(screen.getByText('Stored')).toBeTruthy();
});

const VALIDATED = {
  customForm: { ...initialCustomForm(), provider_name: 'deepseek', model_name: 'deepseek-chat', base_url: 'http://127.0.0.1:9000/v1', input_cost_per_1m: '-1' },
  customValidation: { is_valid: true, latency_ms: 36 },
  customLatencyMs: 36,
};

it.each<[string, Record<string, unknown>, string, FakeReply, string, string]>([
  [
    'a refused endpoint',
    VALIDATED,
    `POST ${API}/api/users/ann/custom-models`,
    { status: 400, body: { error: 'costs must be >= 0' } },
    'Save Validated Provider',
    'The endpoint was not saved: costs must be >= 0',
  ],
  ['a refused key', { keyInput: 'sk-test-key' }, `POST ${API}/api/keys`, { status: 500, body: { error: 'failed to store key' } }, 'Save Key', 'The key was not saved: failed to store key'],
  [
    'a refused delete of a local model',
    { localModels: [{ model_id: 'local/llama3:8b', model_name: 'llama3' }] },
    `DELETE ${API}/api/users/ann/local-models/local%2Fllama3%3A8b`,
    { status: 500, body: { error: 'failed to delete local model' } },
    'Delete local/llama3:8b',
    'The model was not deleted: failed to delete local model',
  ],
])('%s: the backend\'s refusal shows beside its form', async (_name, form, route, reply, button, refusal) => {
  const store = signedInStore();
  store.set(form);
  serve({ [route]: reply });
  renderView(store, <ModelsView />);
  if (route.includes('custom-models')) expect(screen.getByText('✓ Endpoint is valid (36ms)')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: button }));
  expect((await screen.findByRole('alert')).textContent).toBe(refusal);
});

it.each([
  [0, true],
  [1, false],
])('with %i catalogue updates left the update button is disabled: %s', (remainingUpdateCalls, disabled) => {
  const store = signedInStore();
  store.set({ remainingUpdateCalls });
  renderView(store, <ModelsView />);
  expect((screen.getByRole('button', { name: 'Request Update' }) as HTMLButtonElement).disabled).toBe(disabled);
});

it('"Last synced" moves on by itself', async () => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-15T12:00:00Z'));
  const store = signedInStore();
  store.set({ localModelsSyncedAt: '2026-12-15T12:00:00Z' });
  renderView(store, <ModelsView />);
  expect(screen.getByText('Last synced just now')).toBeTruthy();
  await act(async () => {
    await vi.advanceTimersByTimeAsync(10 * 60_000);
  });
  expect(screen.getByText('Last synced 10 minutes ago')).toBeTruthy();
});
