import LoaderCircle from 'lucide-react/icons/loader-circle';
import Send from 'lucide-react/icons/send';
import { useConsole, useConsoleStore } from '../state/ConsoleContext';
import { costText, scoreText, testRecommendation } from '../state/playground';
import { Panel } from './preferences/Panel';

const PLACEHOLDER =
  'Enter your prompt here to test the routing algorithm...\n\nExample: Write a Python function to calculate fibonacci numbers';

function Tile({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-lg bg-gray-50 p-4">
      <p className="text-xs font-medium text-gray-500">{label}</p>
      <p className="mt-1 text-sm font-semibold break-all text-gray-900">{value}</p>
    </div>
  );
}

function RoutingResult() {
  const result = useConsole((s) => s.recommendation);
  if (!result) return null;
  return (
    <Panel title="Routing Result">
      {/* The reply carries no confidence figure, so none is shown. */}
      <div className="grid gap-3 md:grid-cols-2">
        <Tile label="Selected Model" value={result.recommended_model} />
        <Tile label="Estimated Cost" value={costText(result.estimated_cost_cents)} />
      </div>
      {result.reason && (
        <div className="mt-4">
          <h3 className="text-sm font-semibold text-gray-900">Reasoning</h3>
          <p className="mt-1 text-sm text-gray-700">{result.reason}</p>
        </div>
      )}
      {result.alternative_models.length > 0 && (
        <div className="mt-4">
          <h3 className="text-sm font-semibold text-gray-900">Alternative Models</h3>
          <div className="mt-2 flex flex-wrap gap-2">
            {result.alternative_models.map((m, i) => (
              <span key={`${m}-${i}`} className="rounded-full bg-gray-100 px-3 py-1 text-xs text-gray-700">
                {m}
              </span>
            ))}
          </div>
        </div>
      )}
    </Panel>
  );
}

function RankedModels() {
  const rows = useConsole((s) => s.rankedModels);
  if (rows.length === 0) return null;
  return (
    <Panel title="Ranked Models">
      <table className="w-full text-left text-sm">
        <thead className="text-xs text-gray-500">
          <tr>
            <th className="px-3 py-2">#</th>
            <th className="px-3 py-2">Provider</th>
            <th className="px-3 py-2">Model</th>
            <th className="px-3 py-2">Score</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r, i) => (
            <tr key={i} className={i % 2 === 0 ? 'bg-gray-50' : 'bg-white'}>
              <td className="px-3 py-2">{i + 1}</td>
              <td className="px-3 py-2">{r.provider ?? '-'}</td>
              <td className="px-3 py-2 break-all">{r.model}</td>
              <td className="px-3 py-2 font-mono">{scoreText(r.score)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Panel>
  );
}

export function PlaygroundView() {
  const store = useConsoleStore();
  const prompt = useConsole((s) => s.playgroundPrompt);
  const busy = useConsole((s) => s.loading);
  return (
    <div className="space-y-6">
      <Panel title="Test Routing Engine" line="See which model would be selected for your prompt">
        <textarea
          aria-label="Prompt"
          className="h-40 w-full rounded-lg border border-gray-300 p-3 text-sm focus:border-blue-500 focus:outline-none focus:ring-2 focus:ring-blue-200"
          placeholder={PLACEHOLDER}
          value={prompt}
          onChange={(e) => store.set({ playgroundPrompt: e.target.value })}
        />
        <button
          type="button"
          disabled={busy || prompt === ''}
          onClick={() => void testRecommendation(store)}
          className="mt-3 inline-flex items-center gap-2 rounded-lg bg-blue-600 px-4 py-2 text-sm font-semibold text-white hover:bg-blue-700"
        >
          {busy ? <LoaderCircle className="h-4 w-4 animate-spin" /> : <Send className="h-4 w-4" />}
          {busy ? 'Analyzing...' : 'Get Recommendation'}
        </button>
      </Panel>
      <RoutingResult />
      <RankedModels />
    </div>
  );
}
