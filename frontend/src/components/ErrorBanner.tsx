import { useConsole } from '../state/ConsoleContext';

// Above every view: a failed load, a view's own check, or a local service
// that never answered the sign-in.
export function ErrorBanner() {
  const loadError = useConsole((s) => s.loadError);
  const unreachable = useConsole((s) => s.localLoginError);
  const messages = [unreachable, loadError].filter((m) => m !== '');
  if (messages.length === 0) return null;
  return (
    <div role="alert" className="mb-6 space-y-1 rounded-lg border border-red-200 bg-red-50 px-4 py-3 text-sm text-red-700">
      {messages.map((m) => (
        <p key={m}>{m}</p>
      ))}
    </div>
  );
}
