import { fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, expect, it, vi } from 'vitest';
import { Frame } from '../components/Frame';
import { ConsoleProvider } from '../state/ConsoleContext';
import { signedInStore } from '../test/consoleFixture';
import { captureConsole, installFakeFetch } from '../test/fakeFetch';

// A fixed morning in local time, far from any daylight-saving change: "Today"
// starts at local midnight, so the windows below depend on the hour of "now".
const NOW = new Date(2026, 5, 17, 9, 0, 0).getTime();

beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
  captureConsole();
  installFakeFetch(() => undefined);
});

const DAY = 86_400_000;
const ago = (days: number) => new Date(NOW - days * DAY).toISOString();

function card(label: string): HTMLElement {
  return screen.getByText(label, { exact: false }).closest('div.rounded-xl') as HTMLElement;
}

function badges(): string[] {
  return screen.getAllByTestId('change-badge').map((b) => `${b.textContent}:${b.dataset.colour}`);
}

it('switching the period changes Cost Saved and the badges only', () => {
  const store = signedInStore();
  store.set({
    stats: [
      { model_id: 'openai/gpt-4o-mini', request_count: 3, total_cost_cents: 0.5, avg_latency_ms: 120.4 },
      { model_id: 'groq/llama:free', request_count: 1, total_cost_cents: 0, avg_latency_ms: 80 },
    ],
    interactions: [
      { timestamp: ago(1), estimated_tokens: 100_000, actual_cost_cents: 1, latency_ms: 100, model_id: 'openai/gpt-4o-mini' },
      { timestamp: ago(20), estimated_tokens: 400_000, actual_cost_cents: 2, latency_ms: 200, model_id: 'groq/llama:free' },
    ],
  });
  render(
    <ConsoleProvider value={store}>
      <Frame />
    </ConsoleProvider>,
  );
  const fixed = () => ['Total Requests', 'Total Spent', 'Avg Latency'].map((l) => within(card(l)).getByText(/^\$?[\d.]+(ms)?$/).textContent);
  expect(fixed()).toEqual(['4', '$0.0050', '100ms']);
  expect(within(card('Cost Saved')).getByText(/^\$/).textContent).toBe('$1.22');
  expect(badges()).toEqual(['+100%:green', '+100%:blue', '+100%:green', '+100%:red']);

  fireEvent.click(screen.getByRole('button', { name: 'Week' }));
  expect(fixed()).toEqual(['4', '$0.0050', '100ms']);
  expect(within(card('Cost Saved')).getByText(/^\$/).textContent).toBe('$0.24');
  expect(badges()).toEqual(['+100%:green', '+100%:blue', '+100%:green', '+100%:red']);

  fireEvent.click(screen.getByRole('button', { name: 'Today' }));
  expect(within(card('Cost Saved')).getByText(/^\$/).textContent).toBe('$0.00');
  expect(badges()).toEqual(['—:grey', '—:grey', '—:grey', '—:grey']);

  const rows = screen.getByRole('table').querySelectorAll('tbody tr');
  expect(Array.from(rows).map((r) => Array.from(r.querySelectorAll('td')).map((td) => td.textContent))).toEqual([
    ['openai/gpt-4o-mini', '3', '$0.0050', '120ms'],
    ['groq/llama:free', '1', 'Free', '80ms'],
  ]);
});

it('status cards before any probe, the hover text on keyboard focus, and the banner without a docs address', () => {
  render(
    <ConsoleProvider value={signedInStore()}>
      <Frame />
    </ConsoleProvider>,
  );
  expect(screen.getByText('Not checked yet')).toBeTruthy();
  expect(screen.queryByText(/^Checked /)).toBeNull();
  expect(screen.getByText('Checking local runtimes')).toBeTruthy();
  expect(screen.getByText('0 local models detected (0 Ollama, 0 llama.cpp, 0 custom)')).toBeTruthy();
  expect(screen.getByText('New to Velnora?')).toBeTruthy();
  expect(screen.queryByRole('button', { name: 'View Docs →' })).toBeNull();
  const marker = screen.getByText('*');
  expect(marker.tabIndex).toBe(0);
  expect(screen.getByRole('tooltip', { hidden: true }).textContent).toContain('Estimated savings vs baseline model.');
});
