import { screen } from '@testing-library/react';
import { beforeEach, expect, it } from 'vitest';
import { signedInStore } from '../test/consoleFixture';
import { captureConsole, installFakeFetch } from '../test/fakeFetch';
import { renderView } from '../test/renderView';
import { PlaygroundView } from './PlaygroundView';

beforeEach(() => {
  captureConsole();
  installFakeFetch(() => undefined);
});

it.each([
  ['no prompt', '', false, true],
  ['a prompt', 'Write a haiku', false, false],
  ['a request under way', 'Write a haiku', true, true],
])('with %s the button is disabled: %s', (_name, prompt, loading, disabled) => {
  const store = signedInStore();
  store.set({ playgroundPrompt: prompt, loading });
  renderView(store, <PlaygroundView />);
  expect((screen.getByRole('button', { name: /Get Recommendation|Analyzing/ }) as HTMLButtonElement).disabled).toBe(disabled);
});

