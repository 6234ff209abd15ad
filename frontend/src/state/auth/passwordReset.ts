import { fetchJson } from '../../lib/fetchJson';
import { cloudUrl } from '../../lib/paths';
import { type ConsoleStore } from '../consoleStore';

export const RESET_NOTICE_MS = 3_000;

export async function requestPasswordReset(store: ConsoleStore): Promise<void> {
  const user = store.get().user;
  const identifier = user?.email || user?.username || '';
  const reply = await fetchJson(cloudUrl('/api/v1/password/reset/request'), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ identifier }),
  });
  if (reply === undefined) {
    console.error('Forgot password failed');
    return;
  }
  store.set({ forgotPasswordStatus: 'sent' });
  setTimeout(() => store.set({ forgotPasswordStatus: 'idle' }), RESET_NOTICE_MS);
}
