import { beforeEach, expect, it, vi } from 'vitest';
import { AUTH_TOKEN_KEY, CLIENT_AUTH_TOKEN_KEY, CLOUD_JWT_KEY } from '../../lib/storage';
import { API, signedInStore } from '../../test/consoleFixture';
import { captureConsole, installFakeFetch } from '../../test/fakeFetch';
import { initialConsoleState, initialUserData } from '../consoleState';
import { loadUserData } from '../loadUserData';
import { signOut } from './signOut';

beforeEach(() => {
  captureConsole();
});

const ANN = {
  stats: [{ model_id: 'ann/model', request_count: 9 }],
  preferences: { priority: 'cheap', only_free: true },
  apiKeys: ['openai'],
  localModels: [{ model_id: 'local/ann' }],
  customModels: [{ model_id: 'custom-ann' }],
  interactions: [{ ID: 1, ModelID: 'ann/model' }],
  providerModels: { openai: [{ model_id: 'openai/x' }] },
  providersWithKeys: ['openai'],
  ollamaModels: [{ name: 'ann-model' }],
  lastModelUpdateAt: '2026-03-01T00:00:00Z',
  remainingUpdateCalls: 4,
  apiKeyDaysLeft: 12,
  backendHealth: 'ok' as const,
};

it('sign-out drops the user, the tokens and all of their data', () => {
  const store = signedInStore();
  store.set({ ...ANN, authToken: 'k'.repeat(64), clientAuthToken: 'k'.repeat(64), cloudPassword: 'pw', activeTab: 'history', availableProviders: ['openai'] });
  store.set({ loginUsername: 'ann', loginPassword: 'ann-password' });
  localStorage.setItem(CLOUD_JWT_KEY, 'eyJx');
  signOut(store);
  const s = store.get();
  expect(s).toMatchObject({ ...initialUserData(), authStatus: 'idle', user: null, authToken: '', clientAuthToken: '', cloudPassword: '' });
  // What is not the user's stays: the tab and the catalogue's provider list.
  expect(s).toMatchObject({ activeTab: 'history', availableProviders: ['openai'], loginUsername: 'ann' });
  // The next person at the sign-in screen must not be able to sign in as ann.
  expect(s.loginPassword).toBe('');
  expect([AUTH_TOKEN_KEY, CLIENT_AUTH_TOKEN_KEY, CLOUD_JWT_KEY].map((k) => localStorage.getItem(k))).toEqual([null, null, null]);
  expect(initialConsoleState().authToken).toBe('');
});

it('the next user sees nothing of the previous one when their loads fail, nor from replies still in flight', async () => {
  const store = signedInStore('ann');
  store.set(ANN);
  let releaseAnn: () => void = () => {};
  const annStats = new Promise<void>((r) => (releaseAnn = r));
  installFakeFetch((url) => {
    if (url === `${API}/api/users/ann/stats`) return { body: { models: ANN.stats } };
    if (url.startsWith(`${API}/api/users/bob/`)) return url.endsWith('/stats') ? { body: { models: [] } } : { status: 500, body: {} };
    return undefined;
  });
  // Ann's load is slow; she signs out before it answers.
  const fetchImpl = globalThis.fetch;
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    if (String(url).includes('/users/ann/')) await annStats;
    return fetchImpl(url, init);
  });
  const annLoad = loadUserData(store);

  signOut(store);
  store.set((s) => ({ user: { username: 'bob', email: 'bob@example.com' }, authStatus: 'authenticated', session: s.session + 1 }));
  expect(store.get()).toMatchObject({ stats: [], interactions: [], apiKeys: [], preferences: initialUserData().preferences });

  await loadUserData(store);
  releaseAnn();
  await annLoad;
  const s = store.get();
  expect(s.stats).toEqual([]);
  expect(s.preferences).toEqual(initialUserData().preferences);
  expect(s).toMatchObject({ localModels: [], customModels: [], interactions: [], providerModels: {}, ollamaModels: [], lastModelUpdateAt: '', remainingUpdateCalls: 2 });
  expect(JSON.stringify(s)).not.toContain('ann');
});
