import { render, screen } from '@testing-library/react';
import { beforeEach, expect, it } from 'vitest';
import { initLogCollector } from '../errorLog/initLogCollector';
import { captureConsole, installFakeFetch } from '../test/fakeFetch';
import { ErrorBoundary } from './ErrorBoundary';

function BrokenView(): never {
  throw new TypeError('models.map is not a function');
}

beforeEach(() => {
  captureConsole();
  // The backend is down, so the record stays buffered where it can be read.
  installFakeFetch(() => ({ fail: true }));
});

it('a render failure after sign-in leaves a panic record with the component stack, and the reload box', () => {
  const collector = initLogCollector('router-key');
  window.history.replaceState(null, '', '/');
  render(
    <ErrorBoundary>
      <BrokenView />
    </ErrorBoundary>,
  );
  expect(screen.getByRole('heading', { name: 'Something went wrong' })).toBeTruthy();
  expect(screen.getByRole('button', { name: 'Reload page' })).toBeTruthy();
  const panics = collector.getBuffer().filter((r) => r.severity === 'panic');
  expect(panics).toHaveLength(1);
  expect(panics[0]).toMatchObject({ error_message: 'models.map is not a function', service_name: 'marvetide-frontend', request_path: '/' });
  expect(panics[0].stack_trace).toMatch(/\n\nComponent Stack:[\s\S]*BrokenView/);
});
