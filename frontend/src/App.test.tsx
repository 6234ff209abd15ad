import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, expect, it, vi } from 'vitest';
import { App } from './App';
import { ConsoleProvider } from './state/ConsoleContext';
import { type ConsoleStore } from './state/consoleStore';
import { API, freshStore, signedInStore } from './test/consoleFixture';
import { captureConsole, installFakeFetch } from './test/fakeFetch';

beforeEach(() => {
  captureConsole();
  vi.stubEnv('VITE_CLOUD_API_BASE', '');
  installFakeFetch(() => undefined);
});

function show(store: ConsoleStore) {
  render(
    <ConsoleProvider value={store}>
      <App />
    </ConsoleProvider>,
  );
}

it('sign-in screen: focus in Username, Enter submits, no cloud links without a cloud service', async () => {
  installFakeFetch((url) => (url === `${API}/api/auth/login` ? { status: 401, body: { error: 'invalid credentials' } } : undefined));
  show(freshStore());
  const username = screen.getByPlaceholderText('Enter username');
  expect(document.activeElement).toBe(username);
  fireEvent.change(username, { target: { value: 'ann' } });
  fireEvent.change(screen.getByPlaceholderText('Enter password'), { target: { value: 'wrong-pass' } });
  fireEvent.submit(username.closest('form')!);
  expect(await screen.findByText('Invalid credentials. Please try again.')).toBeTruthy();
  expect(screen.queryByText('Forgot password?')).toBeNull();
  expect(screen.queryByRole('button', { name: 'Sign up' })).toBeNull();
  expect(screen.getByText(/curl -X POST http:\/\/localhost:4242\/api\/users/)).toBeTruthy();
});

it('with a cloud service the sign-in screen offers the cloud pages', () => {
  vi.stubEnv('VITE_CLOUD_API_BASE', 'https://cloud.example.test');
  show(freshStore());
  expect(screen.getByRole('button', { name: 'Forgot password?' })).toBeTruthy();
  expect(screen.getByRole('button', { name: 'Sign up' })).toBeTruthy();
});

it('frame: six native tab buttons switch the view; Escape and "×" close the account dialog', async () => {
  const store = signedInStore();
  show(store);
  const nav = screen.getByRole('navigation', { name: 'Main' });
  const tabs = Array.from(nav.querySelectorAll('button')).map((b) => b.textContent);
  expect(tabs).toEqual(['Dashboard', 'Training', 'Models', 'Preferences', 'Playground', 'Interaction History']);
  fireEvent.click(screen.getByRole('button', { name: 'Interaction History' }));
  expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('History');
  expect(screen.queryByRole('group', { name: 'Period' })).toBeNull();
  fireEvent.click(screen.getByRole('button', { name: 'Dashboard' }));
  expect(screen.getByRole('group', { name: 'Period' })).toBeTruthy();

  const userButton = screen.getByRole('button', { name: 'ann' });
  fireEvent.click(userButton);
  expect(screen.getByRole('dialog', { name: 'Account Settings' })).toBeTruthy();
  expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Close' }));
  fireEvent.keyDown(window, { key: 'Escape' });
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  expect(document.activeElement).toBe(userButton);

  fireEvent.click(userButton);
  fireEvent.click(screen.getByRole('dialog'));
  expect(screen.getByRole('dialog')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Close' }));
  expect(screen.queryByRole('dialog')).toBeNull();
});

it('Logout returns to the sign-in screen with the name kept and the password gone', async () => {
  const store = signedInStore();
  store.set({ loginUsername: 'ann', loginPassword: 'ann-password' });
  show(store);
  fireEvent.click(screen.getByRole('button', { name: 'ann' }));
  fireEvent.click(screen.getByRole('button', { name: 'Logout' }));
  expect(((await screen.findByPlaceholderText('Enter username')) as HTMLInputElement).value).toBe('ann');
  expect((screen.getByPlaceholderText('Enter password') as HTMLInputElement).value).toBe('');
  await act(async () => {});
  expect(store.get().user).toBeNull();
});
