import { useEffect } from 'react';
import { Frame } from './components/Frame';
import { initUserData } from './state/auth/initUserData';
import { startRouterKeyPoll } from './state/auth/routerKeyPoll';
import { useConsole, useConsoleStore } from './state/ConsoleContext';
import { startStatusPoll } from './state/statusProbes';
import { SignInScreen } from './views/SignInScreen';

// The application view: the sign-in screen until a user is signed in, then
// the frame. What runs on its own while a user is signed in starts here.
export function App() {
  const store = useConsoleStore();
  const authStatus = useConsole((s) => s.authStatus);
  const username = useConsole((s) => s.user?.username ?? '');
  const signedIn = authStatus === 'authenticated' && username !== '';

  useEffect(() => {
    if (signedIn) void initUserData(store);
  }, [store, signedIn, username]);

  useEffect(() => (username ? startRouterKeyPoll(store, username) : undefined), [store, username]);

  useEffect(() => (authStatus === 'authenticated' ? startStatusPoll(store) : undefined), [store, authStatus]);

  return signedIn ? <Frame /> : <SignInScreen />;
}
