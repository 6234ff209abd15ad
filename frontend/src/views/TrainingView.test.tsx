import { screen } from '@testing-library/react';
import { beforeEach, expect, it } from 'vitest';
import { signedInStore } from '../test/consoleFixture';
import { captureConsole, installFakeFetch } from '../test/fakeFetch';
import { renderView } from '../test/renderView';
import { TrainingView } from './TrainingView';

beforeEach(() => {
  captureConsole();
  installFakeFetch(() => undefined);
});

it.each([
  ['news', 'Status: completed', false, 'status'],
  ['a failure', 'Training submission failed: no valid training data provided', true, 'alert'],
])('a training message that is %s is drawn as one', (_name, trainingMessage, trainingMessageFailed, role) => {
  const store = signedInStore();
  store.set({ trainingMessage, trainingMessageFailed });
  renderView(store, <TrainingView />);
  expect(screen.getByRole(role).textContent).toBe(trainingMessage);
  expect(screen.queryByRole(role === 'alert' ? 'status' : 'alert')).toBeNull();
});
