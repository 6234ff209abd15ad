import { modelList, recordField, recordList, textField, textList } from '../lib/decode';
import { type FetchResult, fetchJson, fetchResult } from '../lib/fetchJson';
import { type Json } from '../lib/json';
import { apiUrl } from '../lib/paths';
import { isValidEmail } from '../lib/text';
import { PRIVACY_KEYS } from './consoleState';
import { type ConsoleStore } from './consoleStore';
import { normalizeInteractions } from './interactions';
import { sessionGuard, setForSession } from './session';

function runTag(): string {
  return Math.random().toString(36).slice(2, 8);
}

function privacyValuesOf(prefs: Json): Record<string, string> {
  const copied: Record<string, string> = {};
  for (const key of PRIVACY_KEYS) if (typeof prefs[key] === 'string' && prefs[key] !== '') copied[key] = prefs[key];
  return copied;
}

function isQuotaError(status: string, message: string): boolean {
  const m = message.toLowerCase();
  return status === 'error' && (m.includes('rate limit') || m.includes('maximum of 5'));
}

// Fills the shared state with the signed-in user's data. Runs may overlap;
// the last reply to arrive wins. Replies that arrive after a sign-out are
// dropped, so they never reach the next user's screen.
export async function loadUserData(store: ConsoleStore): Promise<void> {
  const user = store.get().user;
  if (!user) return;
  const name = user.username;
  const tag = runTag();
  const log = (message: string) => console.log(`[loadUserData-${tag}] ${message}`);
  const current = sessionGuard(store);
  const set: typeof store.set = (patch) => setForSession(store, current, patch);

  log('🔵 STARTED for user: ' + name);
  set({ loading: true, loadError: '' });
  try {
    const interactionsUrl = apiUrl(['users', name, 'interactions'], { limit: 1000 });
    log('Sending 9 requests');
    const [stats, prefs, keys, local, custom, catalogue, interactions, updateStatus, account] = await Promise.all([
      fetchJson(apiUrl(['users', name, 'stats'])),
      fetchResult(apiUrl(['users', name, 'preferences'])),
      fetchJson(apiUrl(['keys'])),
      fetchJson(apiUrl(['users', name, 'local-models'])),
      fetchJson(apiUrl(['users', name, 'custom-models'])),
      fetchJson(apiUrl(['models'])),
      fetchJson(interactionsUrl),
      fetchJson(apiUrl(['users', name, 'model-update-status'])),
      fetchJson(apiUrl(['users', name])),
    ]);
    log(
      'Replies: ' +
        Object.entries({ stats, prefs: prefs.ok, keys, local, custom, catalogue, interactions, updateStatus, account })
          .map(([k, v]) => `${k}=${v ? 'yes' : 'no'}`)
          .join(' '),
    );
    if (!current()) return;

    set({ stats: recordList(stats?.models ?? stats?.stats, 'stats.models', ['model_id']) });
    applyPreferences(set, prefs);
    if (keys) set({ apiKeys: textList(keys.providers, 'keys.providers') });
    if (local) set({ localModels: modelList(local.models, 'local-models.models') });
    if (custom) set({ customModels: modelList(custom.models, 'custom-models.models') });
    if (catalogue) set({ availableModels: modelList(catalogue.models, 'models.models') });
    log(`Catalogue models: ${store.get().availableModels.length}`);

    void fetchJson(apiUrl(['models', 'popular'])).then((popular) => {
      const model = recordField(popular, 'models/popular');
      if (model) set({ popularModel: model });
    });

    if (updateStatus) applyUpdateStatus(store, set, updateStatus);

    if (account && store.get().user) {
      const email = textField(account.email, 'users.email').trim();
      const u = store.get().user!;
      if (email && email.toLowerCase() !== u.username.toLowerCase() && isValidEmail(email)) {
        set({ user: { ...u, email } });
      }
    }

    let interactionsReply = interactions;
    if (!interactionsReply) {
      interactionsReply = await fetchJson(interactionsUrl);
      log('🔄 Retried interactions fetch');
    }
    if (interactionsReply) set({ interactions: normalizeInteractions(interactionsReply.interactions) });
    log(`Interactions: ${store.get().interactions.length}`);

    void fetchJson(apiUrl(['ollama', 'models'])).then((reply) => {
      if (Array.isArray(reply?.models)) {
        const models = modelList(reply.models, 'ollama/models.models');
        set({ ollamaModels: models, localModelsSyncedAt: new Date().toISOString() });
        log(`Local runtime models: ${models.length}`);
      } else {
        log('⚠️ Ollama returned no models');
      }
    });

    await loadProviderModels(keys, set, log);
    log('🟢 COMPLETED SUCCESSFULLY');
  } catch (err) {
    console.error(`[loadUserData-${tag}] 🔴 EXCEPTION THROWN:`, err);
    set({ loadError: 'Data load failed: ' + (err instanceof Error ? err.message : String(err)) });
  } finally {
    set({ loading: false });
  }
}

// "Try again" of the preferences view: the record alone.
export async function loadPreferences(store: ConsoleStore): Promise<void> {
  const user = store.get().user;
  if (!user) return;
  const current = sessionGuard(store);
  store.set({ preferencesLoadError: '' });
  const reply = await fetchResult(apiUrl(['users', user.username, 'preferences']));
  applyPreferences((patch) => setForSession(store, current, patch), reply);
}

// The record is the user's own only when it loaded: until then the view shows
// why it did not, and saves stay off.
function applyPreferences(set: ConsoleStore['set'], reply: FetchResult<unknown>): void {
  if (!reply.ok) {
    set({ preferencesLoadError: reply.error });
    return;
  }
  const prefs = recordField(reply.body, 'preferences');
  if (!prefs) {
    set({ preferencesLoadError: 'the backend answered with something that is not a preferences record' });
    return;
  }
  set((s) => ({
    preferences: prefs,
    preferencesLoaded: true,
    preferencesLoadError: '',
    privacyForm: { ...s.privacyForm, ...privacyValuesOf(prefs) },
  }));
}

function applyUpdateStatus(store: ConsoleStore, set: ConsoleStore['set'], reply: Json): void {
  const s = store.get();
  if (typeof reply.remaining_calls === 'number') {
    set({ remainingUpdateCalls: reply.remaining_calls });
    if (reply.remaining_calls > 0 && isQuotaError(s.modelUpdateStatus, s.modelUpdateMessage)) {
      set({ modelUpdateStatus: 'idle', modelUpdateMessage: '' });
    }
  }
  if (reply.reset_time) set({ updateResetTime: reply.reset_time });
  if (reply.last_model_update_at) set({ lastModelUpdateAt: reply.last_model_update_at });
  if (reply.cloud_api_key_synced_at) set({ cloudApiKeySyncedAt: reply.cloud_api_key_synced_at });
  const days = reply.model_update_interval_days;
  if (typeof days === 'number' && days > 0) {
    set((now) => ({ preferences: { ...now.preferences, model_update_interval_days: days } }));
  }
}

async function loadProviderModels(keys: Json | undefined, set: ConsoleStore['set'], log: (m: string) => void) {
  const providers = textList(keys?.providers, 'keys.providers');
  if (providers.length === 0) {
    set({ providerModels: {}, providersWithKeys: [] });
    log('❌ Skipping provider models - no keys or empty');
    return;
  }
  const replies = await Promise.all(providers.map((p) => fetchJson(apiUrl(['models'], { provider: p }))));
  const collected: Record<string, Json[]> = {};
  providers.forEach((p, i) => {
    if (Array.isArray(replies[i]?.models)) collected[p] = modelList(replies[i].models, `models?provider=${p}`);
  });
  log(`Provider model lists: ${Object.keys(collected).length} of ${providers.length}`);
  set({ providerModels: collected, providersWithKeys: providers });
}
