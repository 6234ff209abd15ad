import { fireEvent, screen } from '@testing-library/react';
import { beforeEach, expect, it, vi } from 'vitest';
import { loadUserData } from '../state/loadUserData';
import { API, signedInStore } from '../test/consoleFixture';
import { type FakeReply, captureConsole, installFakeFetch } from '../test/fakeFetch';
import { renderView } from '../test/renderView';
import { PreferencesView } from './PreferencesView';

beforeEach(() => {
  captureConsole();
});

const PREFS = `${API}/api/users/ann/preferences`;

it('preferences that did not load show why, never the starting values, and load again on "Try again"', async () => {
  let reply: FakeReply = { fail: true };
  installFakeFetch((url) => (url === PREFS ? reply : undefined));
  const store = signedInStore();
  await loadUserData(store);
  renderView(store, <PreferencesView />);
  expect(screen.getByRole('alert').textContent).toBe('Your preferences could not be loaded: cannot reach the backend' + 'Try again');
  expect(screen.queryByText('30%')).toBeNull();
  expect(screen.queryByRole('button', { name: /Save Preferences|Loading preferences/ })).toBeNull();

  reply = { body: { priority: 'cheap', ml_weight: 0.5, max_cost_cents_per_request: 100 } };
  fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
  const save = (await screen.findByRole('button', { name: 'Save Preferences' })) as HTMLButtonElement;
  expect(save.disabled).toBe(false);
  expect(screen.queryByRole('alert')).toBeNull();
  expect(store.get().preferences.priority).toBe('cheap');
});

it('a refused save says why under the button', async () => {
  vi.spyOn(window, 'alert').mockImplementation(() => {});
  installFakeFetch((url, init) => (url === PREFS && init.method === 'PUT' ? { status: 400, body: { error: 'invalid priority' } } : undefined));
  const store = signedInStore();
  store.set({ preferencesLoaded: true });
  renderView(store, <PreferencesView />);
  fireEvent.click(screen.getByRole('button', { name: 'Save Preferences' }));
  expect((await screen.findByRole('alert')).textContent).toBe('Preferences were not saved: invalid priority');
  expect(window.alert).not.toHaveBeenCalled();
});
