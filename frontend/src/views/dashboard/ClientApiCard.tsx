import { useState } from 'react';
import ArrowRight from 'lucide-react/icons/arrow-right';
import Code from 'lucide-react/icons/code';
import Copy from 'lucide-react/icons/copy';
import Server from 'lucide-react/icons/server';
import Terminal from 'lucide-react/icons/terminal';
import { SparkleIcon } from '../../components/SparkleIcon';
import { useCopyLabel } from '../../components/useCopyLabel';
import { getApiBaseUrl } from '../../lib/backend';
import { rotateRouterApiKey } from '../../state/auth/routerKey';
import {
  type SnippetTarget,
  type StripColour,
  claudeCodeAssignments,
  clientSnippet,
  displayedKey,
  maskKey,
  validityStrip,
} from '../../state/clientApi';
import { useConsole, useConsoleStore } from '../../state/ConsoleContext';

const TARGETS: { id: SnippetTarget; label: string; icon: React.ReactNode }[] = [
  { id: 'python', label: 'Python', icon: <Code className="h-4 w-4" /> },
  { id: 'typescript', label: 'TypeScript (fetch)', icon: <Code className="h-4 w-4" /> },
  { id: 'powershell', label: 'PowerShell', icon: <Terminal className="h-4 w-4" /> },
  { id: 'claude', label: 'Claude Code', icon: <SparkleIcon size={16} /> },
];

const STEPS = [
  { title: 'Client', text: 'Sends OpenAI-style chat request to /api/chat/completions' },
  { title: 'Router', text: 'Scores cost/speed/policy + availability; picks hosted or local' },
  { title: 'Provider', text: 'Returns provider-native payload; streamed if requested' },
];

const STRIP_CLASSES: Record<StripColour, string> = {
  red: 'text-red-600',
  yellow: 'text-yellow-700',
  grey: 'text-gray-500',
};

function CopyButton({ copied, disabled, onClick }: { copied: boolean; disabled?: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      className={`inline-flex items-center gap-1 rounded-md border px-3 py-1.5 text-sm ${
        copied ? 'border-green-300 bg-green-50 text-green-700' : 'border-gray-300 bg-white text-gray-700 hover:bg-gray-50'
      }`}
    >
      <Copy className="h-4 w-4" />
      {copied ? 'Copied!' : 'Copy'}
    </button>
  );
}

function KeyBox() {
  const store = useConsoleStore();
  const key = useConsole((s) => displayedKey(s.clientAuthToken, s.authToken));
  const username = useConsole((s) => s.user?.username ?? '');
  const expiresAt = useConsole((s) => s.apiKeyExpiresAt);
  const daysLeft = useConsole((s) => s.apiKeyDaysLeft);
  const expired = useConsole((s) => s.apiKeyExpired);
  const [copied, copy] = useCopyLabel('Copy API key failed');
  const strip = validityStrip(expiresAt, daysLeft, expired);
  return (
    <div className="rounded-lg border border-gray-200 bg-gray-50 p-4">
      <div className="flex items-center justify-between gap-4">
        <div className="min-w-0">
          <p className="text-xs font-medium text-gray-500">Your API key</p>
          <p className="truncate font-mono text-sm text-gray-900" data-testid="router-key">
            {key ? maskKey(key) : 'No API key available'}
          </p>
        </div>
        <CopyButton copied={copied} disabled={!key} onClick={() => key && void copy(key)} />
      </div>
      {strip && (
        <div className={`mt-2 flex items-center gap-3 text-xs ${STRIP_CLASSES[strip.colour]}`} data-testid="key-validity">
          <span>{strip.text}</span>
          {strip.rotate && username && (
            <button
              type="button"
              onClick={() => void rotateRouterApiKey(store, username)}
              className="rounded border border-current px-2 py-0.5 font-medium hover:bg-white"
            >
              Rotate Key
            </button>
          )}
        </div>
      )}
    </div>
  );
}

function CodeItem({ children }: { children: React.ReactNode }) {
  return <code className="rounded bg-gray-100 px-1 py-0.5 font-mono text-xs">{children}</code>;
}

function ClaudeHowTo({ apiBaseUrl }: { apiBaseUrl: string }) {
  const [baseUrl, token, apiKey, model] = claudeCodeAssignments(apiBaseUrl);
  return (
    <div className="mt-4 rounded-lg border border-purple-200 bg-purple-50 p-4 text-sm text-gray-700">
      <p className="font-semibold text-gray-900">Quick how-to</p>
      <ul className="mt-2 list-disc space-y-1 pl-5">
        <li>
          Run these commands in a terminal.
        </li>
        <li>
          Set <CodeItem>{baseUrl}</CodeItem> so Claude Code sends requests to your local Velnora router.
        </li>
        <li>
          Set <CodeItem>{token.replace('=YOUR_API_KEY', '')}</CodeItem> to your Velnora API key, set <CodeItem>{apiKey}</CodeItem>, and
          set <CodeItem>{model}</CodeItem>.
        </li>
        <li>
          Run <CodeItem>claude</CodeItem>; Velnora will handle model selection through the configured local endpoint.
        </li>
      </ul>
    </div>
  );
}

function ClientCode() {
  const [target, setTarget] = useState<SnippetTarget>('python');
  const [copied, copy] = useCopyLabel('Copy failed');
  const apiBaseUrl = getApiBaseUrl();
  return (
    <div>
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold text-gray-900">Using the API directly</h3>
        <CopyButton copied={copied} onClick={() => void copy(clientSnippet(target, apiBaseUrl, 'copied'))} />
      </div>
      <div role="tablist" className="mt-3 flex flex-wrap gap-4 border-b border-gray-200">
        {TARGETS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            aria-selected={t.id === target}
            onClick={() => setTarget(t.id)}
            className={`-mb-px inline-flex items-center gap-1.5 border-b-2 pb-2 text-sm ${
              t.id === target ? 'border-blue-600 text-blue-700' : 'border-transparent text-gray-600 hover:text-gray-900'
            }`}
          >
            {t.icon}
            {t.label}
          </button>
        ))}
      </div>
      <pre className="mt-3 max-h-72 overflow-auto rounded-lg bg-gray-900 p-4 font-mono text-xs text-gray-100" data-testid="client-code">
        {clientSnippet(target, apiBaseUrl, 'shown')}
      </pre>
      <div className="mt-4 grid gap-3 md:grid-cols-3">
        {STEPS.map((step, i) => (
          <div key={step.title} className="relative rounded-lg border border-gray-200 p-3">
            <p className="text-xs font-medium text-gray-500">Step {i + 1}</p>
            <p className="text-sm font-semibold text-gray-900">{step.title}</p>
            <p className="mt-1 text-xs text-gray-600">{step.text}</p>
            {i < STEPS.length - 1 && (
              <ArrowRight className="absolute top-1/2 -right-3 hidden h-4 w-4 -translate-y-1/2 text-gray-400 md:block" />
            )}
          </div>
        ))}
      </div>
      {target === 'claude' && <ClaudeHowTo apiBaseUrl={apiBaseUrl} />}
    </div>
  );
}

// How outside clients reach the service: the key, its validity and ready code.
export function ClientApiCard() {
  return (
    <section className="rounded-xl border border-gray-200 bg-white p-6 shadow-sm">
      <p className="flex items-center gap-2 text-xs font-medium tracking-wide text-blue-700 uppercase">
        <Server className="h-4 w-4" />
        Unified client entrypoint
      </p>
      <h2 className="mt-1 text-lg font-semibold text-gray-900">Client API (one endpoint, auto-selects model)</h2>
      <p className="mt-1 text-sm text-gray-600">
        Send OpenAI-compatible requests; router chooses hosted or local (Ollama) and returns provider-native responses.
      </p>
      <div className="mt-4 space-y-6">
        <KeyBox />
        <ClientCode />
      </div>
    </section>
  );
}
