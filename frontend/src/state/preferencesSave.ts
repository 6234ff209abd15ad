import { type FetchResult, fetchResult } from '../lib/fetchJson';
import { type Json } from '../lib/json';
import { apiUrl } from '../lib/paths';
import { PRIVACY_KEYS, type PrivacyKey } from './consoleState';
import { type ConsoleStore } from './consoleStore';
import { sessionGuard, setForSession } from './session';

const SIGN_IN_FIRST = 'Please sign in first.';
const SAVED_NOTICE_MS = 2_500;

// The whole record goes back in one write; the privacy values shown on screen
// win over the record's own copies of them.
export function preferencesBody(preferences: Json, privacyForm: Record<PrivacyKey, string>, overrides: Json = {}): Json {
  const body: Json = { ...preferences, ...overrides };
  for (const key of PRIVACY_KEYS) body[key] = privacyForm[key];
  return body;
}

export function putPreferences(name: string, body: Json): Promise<FetchResult<Json>> {
  return fetchResult(apiUrl(['users', name, 'preferences']), {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
}

let savedNoticeTimer: ReturnType<typeof setTimeout> | undefined;

export async function saveUpdateInterval(store: ConsoleStore, days: number): Promise<void> {
  const { user, preferencesLoaded } = store.get();
  if (!user) {
    store.set({ loadError: SIGN_IN_FIRST });
    return;
  }
  if (!preferencesLoaded) {
    store.set({ updateIntervalStatus: 'Preferences not loaded yet.' });
    return;
  }
  const current = sessionGuard(store);
  clearTimeout(savedNoticeTimer);
  store.set((s) => ({
    updateIntervalStatus: 'Saving auto-update interval...',
    preferences: { ...s.preferences, model_update_interval_days: days },
  }));
  const { preferences, privacyForm } = store.get();
  const reply = await putPreferences(user.username, preferencesBody(preferences, privacyForm, { model_update_interval_days: days }));
  if (!reply.ok) {
    setForSession(store, current, { updateIntervalStatus: `Failed to save auto-update interval: ${reply.error}` });
    return;
  }
  setForSession(store, current, { updateIntervalStatus: 'Auto-update interval saved.' });
  savedNoticeTimer = setTimeout(() => {
    setForSession(store, current, (s) =>
      s.updateIntervalStatus === 'Auto-update interval saved.' ? { updateIntervalStatus: '' } : {},
    );
  }, SAVED_NOTICE_MS);
}
