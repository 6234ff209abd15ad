import { setCloudPasswordSource } from '../errorLog/LogCollector';
import { setMemoryAuthTokenSource } from '../lib/fetchJson';
import { AUTH_TOKEN_KEY, CLIENT_AUTH_TOKEN_KEY, mirrorStored } from '../lib/storage';
import { type ConsoleState, initialConsoleState } from './consoleState';
import { type Store, createStore } from './store';

export type ConsoleStore = Store<ConsoleState>;

// One store per page: fetchJson reads its in-memory bearer from it, the error
// collector its cloud password, and both tokens are mirrored to browser
// storage whenever they change.
export function createConsoleStore(initial: ConsoleState = initialConsoleState()): ConsoleStore {
  const store = createStore(initial);
  setMemoryAuthTokenSource(() => store.get().authToken);
  setCloudPasswordSource(() => store.get().cloudPassword);
  let { authToken, clientAuthToken } = store.get();
  store.subscribe(() => {
    const now = store.get();
    if (now.authToken !== authToken) mirrorStored(AUTH_TOKEN_KEY, now.authToken);
    if (now.clientAuthToken !== clientAuthToken) mirrorStored(CLIENT_AUTH_TOKEN_KEY, now.clientAuthToken);
    ({ authToken, clientAuthToken } = now);
  });
  return store;
}
