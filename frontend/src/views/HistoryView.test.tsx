import { fireEvent, screen, waitFor } from '@testing-library/react';
import { beforeEach, expect, it } from 'vitest';
import { API, signedInStore } from '../test/consoleFixture';
import { type FakeReply, captureConsole, installFakeFetch } from '../test/fakeFetch';
import { renderView } from '../test/renderView';
import { HistoryView } from './HistoryView';

beforeEach(() => {
  captureConsole();
});

const LIST = `${API}/api/users/ann/interactions?limit=1000`;
const record = (id: number, rating: number | null) => ({
  ID: id,
  ModelID: 'openai/gpt-4o',
  Provider: 'openai',
  RequestID: `req-${id}`,
  SatisfactionRating: rating,
  SuccessFlag: true,
  Timestamp: '2026-12-01T10:00:00Z',
});

function serve(reply: () => FakeReply) {
  installFakeFetch((url) => (url === LIST ? reply() : undefined));
}

// Which of the five stars are filled, as a row of 1 and 0.
const starRow = () =>
  Array.from(document.querySelectorAll('button[aria-label^="Rate"] svg')).map((s) => (s.getAttribute('class')?.includes('fill-yellow-400') ? 1 : 0)).join('');

it('a rating of 3 fills three stars, and Details open and close', async () => {
  serve(() => ({ body: { interactions: [record(1, 3)] } }));
  renderView(signedInStore(), <HistoryView />);
  const toggle = await screen.findByRole('button', { name: /View Details/ });
  expect(starRow()).toBe('11100');
  expect(toggle.getAttribute('aria-expanded')).toBe('false');
  fireEvent.click(toggle);
  expect(screen.getByRole('button', { name: /Hide Details/ }).getAttribute('aria-expanded')).toBe('true');
});

it('an empty history says so', async () => {
  serve(() => ({ body: { interactions: [] } }));
  renderView(signedInStore(), <HistoryView />);
  expect(await screen.findByText('No interactions found')).toBeTruthy();
});

it('a failed refresh keeps the list and shows why', async () => {
  let reply: FakeReply = { body: { interactions: [record(1, null), record(2, null)] } };
  serve(() => reply);
  renderView(signedInStore(), <HistoryView />);
  expect(await screen.findAllByRole('button', { name: /View Details/ })).toHaveLength(2);
  reply = { fail: true };
  fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
  expect((await screen.findByRole('alert')).textContent).toBe('Could not load the interaction history: cannot reach the backend');
  expect(screen.getAllByRole('button', { name: /View Details/ })).toHaveLength(2);
  expect(screen.queryByText('No interactions found')).toBeNull();
  reply = { body: { interactions: [record(1, null)] } };
  fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
  await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
});
