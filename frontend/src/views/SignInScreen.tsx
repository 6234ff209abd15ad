import { type FormEvent } from 'react';
import { getApiBaseUrl } from '../lib/backend';
import { openExternalUrl } from '../lib/openExternalUrl';
import { cloudBaseUrl } from '../lib/shell';
import { forgotPasswordPageUrl, signUpPageUrl } from '../state/auth/cloudPages';
import { signIn } from '../state/auth/signIn';
import { useConsole, useConsoleStore } from '../state/ConsoleContext';

interface LabeledInputProps {
  label: string;
  name: string;
  type?: string;
  autoComplete: string;
  placeholder: string;
  autoFocus?: boolean;
  value: string;
  onChange: (value: string) => void;
}

function LabeledInput({ label, onChange, ...input }: LabeledInputProps) {
  return (
    <label className="block text-sm font-medium text-gray-700">
      {label}
      <input
        {...input}
        onChange={(e) => onChange(e.target.value)}
        className="mt-1 w-full rounded-lg border border-gray-300 px-3 py-2 text-sm focus:border-blue-500 focus:outline-none focus:ring-2 focus:ring-blue-200"
      />
    </label>
  );
}

function LocalAccountHint() {
  // The card is narrower than the command: broken at the shell's own line
  // continuations it reads whole and still pastes as one command.
  const command = [
    `curl -X POST ${getApiBaseUrl()}/api/users \\`,
    `  -H 'Content-Type: application/json' \\`,
    `  -d '{"username":"NAME",`,
    `       "email":"you@example.com",`,
    `       "password":"at-least-8-characters"}'`,
  ].join('\n');
  return (
    <div className="mt-6 text-sm text-gray-600">
      <p>Need an account? Create a local account with the service's account route, for example:</p>
      <pre className="mt-2 overflow-x-auto rounded-lg bg-gray-900 p-3 font-mono text-xs whitespace-pre text-gray-100">{command}</pre>
    </div>
  );
}

export function SignInScreen() {
  const store = useConsoleStore();
  const { authStatus, authError, loginUsername, loginPassword } = useConsole();
  const busy = authStatus === 'authenticating';
  const withCloud = cloudBaseUrl() !== '';

  const submit = (e: FormEvent) => {
    e.preventDefault();
    void signIn(store);
  };

  return (
    <div className="flex min-h-screen items-center justify-center p-6">
      <div className="w-full max-w-md rounded-xl border border-gray-200 bg-white p-8 shadow-sm">
        <h1 className="text-2xl font-semibold text-gray-900">velnora Console</h1>
        <p className="mt-1 text-sm text-gray-500">Sign in to load your data and controls.</p>
        {authError && (
          <div role="alert" className="mt-4 rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700">
            {authError}
          </div>
        )}
        <form className="mt-6 space-y-4" onSubmit={submit}>
          <LabeledInput
            label="Username"
            name="username"
            autoComplete="username"
            placeholder="Enter username"
            autoFocus
            value={loginUsername}
            onChange={(v) => store.set({ loginUsername: v })}
          />
          <LabeledInput
            label="Password"
            name="password"
            type="password"
            autoComplete="current-password"
            placeholder="Enter password"
            value={loginPassword}
            onChange={(v) => store.set({ loginPassword: v })}
          />
          <button
            type="submit"
            disabled={busy}
            className="w-full rounded-lg bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-700"
          >
            {busy ? 'Signing in…' : 'Sign in'}
          </button>
        </form>
        {withCloud ? (
          <>
            <button
              type="button"
              onClick={() => void openExternalUrl(forgotPasswordPageUrl())}
              className="mt-3 text-sm text-blue-600 hover:underline"
            >
              Forgot password?
            </button>
            <p className="mt-6 text-sm text-gray-600">
              Need an account?{' '}
              <button type="button" onClick={() => void openExternalUrl(signUpPageUrl())} className="font-medium text-blue-600 hover:underline">
                Sign up
              </button>
            </p>
          </>
        ) : (
          <LocalAccountHint />
        )}
      </div>
    </div>
  );
}
