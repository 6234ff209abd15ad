import { useEffect, useRef } from 'react';
import { openExternalUrl } from '../lib/openExternalUrl';
import { cloudBaseUrl } from '../lib/shell';
import { changePasswordPageUrl } from '../state/auth/cloudPages';
import { requestPasswordReset } from '../state/auth/passwordReset';
import { signOut } from '../state/auth/signOut';
import { useConsole, useConsoleStore } from '../state/ConsoleContext';
import { ErrorLogReporter } from './ErrorLogReporter';
import { USER_BUTTON_ID } from './Sidebar';

function Field({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-lg border border-gray-200 bg-gray-50 px-3 py-2">
      <div className="text-xs text-gray-500">{label}</div>
      <div className="text-sm text-gray-900">{value}</div>
    </div>
  );
}

export function AccountDialog() {
  const store = useConsoleStore();
  const user = useConsole((s) => s.user);
  const notice = useConsole((s) => s.accountNotice);
  const resetStatus = useConsole((s) => s.forgotPasswordStatus);
  const closeButton = useRef<HTMLButtonElement>(null);
  const close = () => store.set({ accountPanelOpen: false });

  // Keyboard users land in the dialog, and Escape closes it as "×" does;
  // focus returns to the user button, the dialog's only opener.
  useEffect(() => {
    closeButton.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') store.set({ accountPanelOpen: false });
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      document.getElementById(USER_BUTTON_ID)?.focus();
    };
  }, [store]);

  const withCloud = cloudBaseUrl() !== '';
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4" onClick={close}>
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="account-dialog-title"
        className="max-h-full w-full max-w-lg overflow-y-auto rounded-xl bg-white p-6 shadow-xl"
        onClick={(e) => e.stopPropagation()}
      >
        <div className="mb-4 flex items-center justify-between">
          <h2 id="account-dialog-title" className="text-lg font-semibold text-gray-900">
            Account Settings
          </h2>
          <button
            ref={closeButton}
            type="button"
            aria-label="Close"
            onClick={close}
            className="rounded px-2 text-2xl leading-none text-gray-500 hover:text-gray-900"
          >
            ×
          </button>
        </div>
        {notice && <div className="mb-4 rounded-lg border border-green-200 bg-green-50 px-3 py-2 text-sm text-green-700">{notice}</div>}
        <div className="space-y-3">
          <Field label="Username" value={user?.username ?? ''} />
          <Field label="Email" value={user?.email ?? ''} />
        </div>
        {withCloud && (
          <div className="mt-4 flex gap-2">
            <button
              type="button"
              onClick={() => void requestPasswordReset(store)}
              className={`rounded-lg border px-3 py-2 text-sm ${resetStatus === 'sent' ? 'border-green-300 bg-green-50 text-green-700' : 'border-gray-300 text-gray-700 hover:bg-gray-50'}`}
            >
              {resetStatus === 'sent' ? '✓ Reset email sent' : 'Forgot Password'}
            </button>
            <button
              type="button"
              onClick={() => void openExternalUrl(changePasswordPageUrl())}
              className="rounded-lg border border-gray-300 px-3 py-2 text-sm text-gray-700 hover:bg-gray-50"
            >
              Change Password
            </button>
          </div>
        )}
        <ErrorLogReporter />
        <button
          type="button"
          onClick={() => signOut(store)}
          className="mt-6 w-full rounded-lg bg-red-600 px-4 py-2 text-sm font-medium text-white hover:bg-red-700"
        >
          Logout
        </button>
      </div>
    </div>
  );
}
