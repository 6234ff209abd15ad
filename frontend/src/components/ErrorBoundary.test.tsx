import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, expect, it, vi } from 'vitest';
import { ErrorBoundary } from './ErrorBoundary';

function Broken(): never {
  throw new TypeError('stats is not iterable');
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

it.each([
  ['with the collector running', true],
  ['before the collector starts', false],
])('a render failure shows the reload box and reports a panic %s', (_name, collector) => {
  const logError = vi.fn();
  if (collector) window.LogError = logError;
  render(
    <ErrorBoundary>
      <Broken />
    </ErrorBoundary>,
  );
  expect(screen.getByRole('heading', { name: 'Something went wrong' })).toBeTruthy();
  expect(screen.getByText('The application encountered an unexpected error. This error has been logged.')).toBeTruthy();
  expect(screen.getByText('TypeError: stats is not iterable')).toBeTruthy();
  expect(screen.getByRole('button', { name: 'Reload page' })).toBeTruthy();
  if (!collector) return;
  expect(logError).toHaveBeenCalledTimes(1);
  const [failure, context] = logError.mock.calls[0];
  expect(failure).toBeInstanceOf(TypeError);
  expect(context).toMatchObject({ severity: 'panic', service_name: 'marvetide-frontend', request_path: '/' });
  expect(context.stack_trace).toContain('stats is not iterable');
  expect(context.stack_trace).toMatch(/\n\nComponent Stack:[\s\S]*Broken/);
});

it('shows its children until one fails, and a given replacement view instead of its box', () => {
  const { rerender } = render(
    <ErrorBoundary fallback={<p>replaced</p>}>
      <p>fine</p>
    </ErrorBoundary>,
  );
  expect(screen.getByText('fine')).toBeTruthy();
  rerender(
    <ErrorBoundary fallback={<p>replaced</p>}>
      <Broken />
    </ErrorBoundary>,
  );
  expect(screen.getByText('replaced')).toBeTruthy();
  expect(screen.queryByRole('button', { name: 'Reload page' })).toBeNull();
  fireEvent.click(screen.getByText('replaced'));
});
