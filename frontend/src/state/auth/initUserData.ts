import { initLogCollector } from '../../errorLog/initLogCollector';
import { AUTH_TOKEN_KEY, readStored } from '../../lib/storage';
import { type ConsoleStore } from '../consoleStore';
import { loadUserData } from '../loadUserData';
import { sessionGuard } from '../session';
import { ensureRouterApiKey } from './routerKey';

// Runs once a user is signed in: makes sure the router key is held, starts the
// error collector with it, then loads.
export async function initUserData(store: ConsoleStore): Promise<void> {
  const name = store.get().user?.username;
  if (!name) return;
  const current = sessionGuard(store);
  console.log('[initUserData] Starting for ' + name);
  const key = await ensureRouterApiKey(store, name);
  console.log('[initUserData] ensureRouterApiKey returned: ' + (key ? 'token present' : 'NO TOKEN'));
  console.log('[initUserData] localStorage check: ' + (readStored(AUTH_TOKEN_KEY) ? 'has token' : 'NO TOKEN'));
  initLogCollector(key ?? '');
  if (current()) void loadUserData(store);
}
