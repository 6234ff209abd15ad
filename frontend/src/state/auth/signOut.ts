import { AUTH_TOKEN_KEY, CLIENT_AUTH_TOKEN_KEY, CLOUD_JWT_KEY, removeStored } from '../../lib/storage';
import { initialUserData } from '../consoleState';
import { type ConsoleStore } from '../consoleStore';

// Drops everything of the signed-in user, so a load that fails for the next
// user never shows (or saves into their account) the previous user's data.
// The new session number makes replies still in flight for the old user land
// nowhere. The sign-in form keeps the name but forgets the password, or the
// next person at the screen could sign in as this user.
export function signOut(store: ConsoleStore): void {
  store.set((s) => ({
    ...initialUserData(),
    authStatus: 'idle',
    authToken: '',
    clientAuthToken: '',
    user: null,
    cloudPassword: '',
    loginPassword: '',
    session: s.session + 1,
  }));
  for (const key of [AUTH_TOKEN_KEY, CLIENT_AUTH_TOKEN_KEY, CLOUD_JWT_KEY]) removeStored(key);
}
