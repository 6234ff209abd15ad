import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { LogCollector } from '../errorLog/LogCollector';
import { type ErrorLogRecord } from '../errorLog/record';
import { ConsoleProvider } from '../state/ConsoleContext';
import { type ConsoleStore } from '../state/consoleStore';
import { API, signedInStore } from '../test/consoleFixture';
import { captureConsole, installFakeFetch } from '../test/fakeFetch';
import { AccountDialog } from './AccountDialog';
import { ErrorLogReporter } from './ErrorLogReporter';

const NOW = Date.UTC(2026, 11, 15, 5, 0, 0);
let collector: LogCollector;

function record(n: number, fields: Partial<ErrorLogRecord> = {}): ErrorLogRecord {
  return {
    error_message: `failure ${n}`,
    severity: 'error',
    service_name: 'marvetide-frontend',
    request_path: `/path-${n}`,
    timestamp: new Date(NOW).toISOString(),
    _hash: String(n),
    _firstSeen: NOW,
    _id: `err_${n}`,
    ...fields,
  };
}

function show(store: ConsoleStore, view = <ErrorLogReporter />) {
  return render(<ConsoleProvider value={store}>{view}</ConsoleProvider>);
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ['Date', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  captureConsole();
  installFakeFetch(() => ({ status: 503 }));
  collector = new LogCollector({ apiKey: 'k' });
  window.LogCollector = collector;
});

const entries = () => screen.queryAllByTestId('error-log-entry');

it('an empty buffer: the header with (0), the empty text and no buttons', () => {
  show(signedInStore());
  expect(screen.getByRole('heading', { name: 'Error Log Reporter' })).toBeTruthy();
  expect(screen.getByText('(0)')).toBeTruthy();
  expect(screen.getByText('No errors captured yet. Errors will appear here automatically.')).toBeTruthy();
  expect(screen.queryAllByRole('button')).toEqual([]);
});

it('before the collector starts the list stays as it was', () => {
  delete window.LogCollector;
  const store = signedInStore();
  store.set({ errorLogRecords: [record(1)] });
  show(store);
  expect(screen.getByText('(1)')).toBeTruthy();
});

describe('an entry', () => {
  it.each([
    ['error', 'ERROR', 'bg-red-100'],
    ['warning', 'WARNING', 'bg-amber-100'],
    ['info', 'INFO', 'bg-blue-100'],
    ['panic', 'PANIC', 'bg-purple-100'],
    ['', 'ERROR', 'bg-red-100'],
  ])('severity %j shows the badge %s', (severity, text, colour) => {
    collector.buffer.push(record(1, { severity }));
    show(signedInStore());
    expect(within(entries()[0]).getByText(text).className).toContain(colour);
  });

  it.each([
    ['51 characters are cut at 50', 'y'.repeat(51), 'y'.repeat(50) + '...'],
    ['50 characters show whole', 'y'.repeat(50), 'y'.repeat(50)],
  ])('message: %s, with the whole one as a hover tip', (_name, message, shown) => {
    collector.buffer.push(record(1, { error_message: message }));
    show(signedInStore());
    const text = within(entries()[0]).getByText(shown);
    expect(text.getAttribute('title')).toBe(message);
  });

  it.each([
    ['seen 30 s ago', { _firstSeen: NOW - 30_000 }, '/path-1 • just now'],
    ['seen 90 minutes ago', { _firstSeen: NOW - 90 * 60_000 }, '/path-1 • 90 min ago'],
    ['without a path', { request_path: undefined }, '/ • just now'],
  ])('path and age: %s', (_name, fields, line) => {
    collector.buffer.push(record(1, fields));
    show(signedInStore());
    expect(within(entries()[0]).getByText(line)).toBeTruthy();
  });

  it('shows one stack at a time', () => {
    collector.buffer.push(record(1, { stack_trace: 'stack one' }), record(2, { stack_trace: 'stack two' }), record(3));
    show(signedInStore());
    expect(within(entries()[2]).queryByRole('button')).toBeNull();
    fireEvent.click(within(entries()[0]).getByRole('button', { name: '▶ Show stack' }));
    expect(screen.getByText('stack one')).toBeTruthy();
    fireEvent.click(within(entries()[1]).getByRole('button', { name: '▶ Show stack' }));
    expect(screen.queryByText('stack one')).toBeNull();
    expect(screen.getByText('stack two')).toBeTruthy();
    fireEvent.click(within(entries()[1]).getByRole('button', { name: '▼ Hide stack' }));
    expect(screen.queryByText('stack two')).toBeNull();
  });
});

it('three records: Select All, Deselect All, and the send label', () => {
  collector.buffer.push(record(1), record(2), record(3));
  show(signedInStore());
  const send = () => screen.getByRole('button', { name: /^Send / }) as HTMLButtonElement;
  expect(screen.getByText('(3)')).toBeTruthy();
  expect(send().textContent).toBe('Send errors to operations');
  expect(send().disabled).toBe(true);
  fireEvent.click(within(entries()[1]).getByRole('checkbox'));
  expect(send().textContent).toBe('Send 1 error to operations');
  expect(screen.getByText('1 selected')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Select All' }));
  expect(send().textContent).toBe('Send 3 errors to operations');
  expect(send().disabled).toBe(false);
  expect(screen.getAllByRole('checkbox').every((b) => (b as HTMLInputElement).checked)).toBe(true);
  fireEvent.click(screen.getByRole('button', { name: 'Deselect All' }));
  expect(screen.getByText('0 selected')).toBeTruthy();
  expect(screen.getByRole('button', { name: 'Select All' })).toBeTruthy();
});

it('refreshes every 10 s while shown, and not after', () => {
  const { unmount } = show(signedInStore());
  expect(screen.getByText('(0)')).toBeTruthy();
  collector.buffer.push(record(1));
  act(() => vi.advanceTimersByTime(9_999));
  expect(screen.getByText('(0)')).toBeTruthy();
  act(() => vi.advanceTimersByTime(1));
  expect(screen.getByText('(1)')).toBeTruthy();
  unmount();
  expect(vi.getTimerCount()).toBe(0);
});

it('in Account Settings: sending two of three shows the notice for 3 s; Clear empties the list', async () => {
  const forward = `${API}/api/v1/logs/forward`;
  const { calls } = installFakeFetch((url) =>
    url === `${API}/api/users/ann/api-key` ? { body: { api_key: 'router-key-bbbbbbbbbbbb' } } : url === forward ? { body: { status: 'forwarded' } } : undefined,
  );
  collector.buffer.push(record(1), record(2), record(3));
  collector.saveToStorage();
  const store = signedInStore();
  store.set({ accountPanelOpen: true });
  show(store, <AccountDialog />);
  const dialog = screen.getByRole('dialog', { name: 'Account Settings' });
  fireEvent.click(within(entries()[0]).getByRole('checkbox'));
  fireEvent.click(within(entries()[2]).getByRole('checkbox'));
  await act(async () => {
    fireEvent.click(within(dialog).getByRole('button', { name: 'Send 2 errors to operations' }));
    await vi.advanceTimersByTimeAsync(0);
  });
  expect(calls.filter((c) => c.url === forward)).toHaveLength(2);
  expect(within(dialog).getByText('2 errors sent to operations.')).toBeTruthy();
  expect(entries().map((e) => within(e).getByTitle(/failure/).textContent)).toEqual(['failure 2']);
  expect(within(entries()[0]).getByRole('checkbox')).toHaveProperty('checked', false);
  await act(() => vi.advanceTimersByTimeAsync(3_000));
  expect(within(dialog).queryByText('2 errors sent to operations.')).toBeNull();
  expect(localStorage.getItem('marvetide_error_log')).not.toBeNull();
  fireEvent.click(within(dialog).getByRole('button', { name: 'Clear' }));
  expect(within(dialog).getByText('(0)')).toBeTruthy();
  expect(localStorage.getItem('marvetide_error_log')).toBeNull();
});
