import { detectBackend, getApiBaseUrl } from '../lib/backend';
import { fetchJson } from '../lib/fetchJson';
import { apiUrl } from '../lib/paths';
import { type ConsoleStore } from './consoleStore';

// Runs once when the page loads, whether or not anyone signs in.
export async function startPage(store: ConsoleStore): Promise<void> {
  await detectBackend();
  console.log('[Frontend] Local API initialized: ' + getApiBaseUrl());
  const reply = await fetchJson(apiUrl(['models', 'providers']));
  if (Array.isArray(reply?.providers)) store.set({ availableProviders: reply.providers });
}
