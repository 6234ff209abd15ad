import Check from 'lucide-react/icons/check';
import { FailureNote } from '../components/FailureNote';
import { useConsole, useConsoleStore } from '../state/ConsoleContext';
import { loadPreferences } from '../state/loadUserData';
import { savePreferences } from '../state/preferences';
import { CostBaselineCard } from './preferences/CostBaselineCard';
import { Panel } from './preferences/Panel';
import { PriorityCards } from './preferences/PriorityCards';
import { PrivacyRoutingCard } from './preferences/PrivacyRoutingCard';
import { MlWeight, ModelFilters, SliderCards } from './preferences/RoutingControls';
import { SideColumn } from './preferences/SideColumn';

const LOCAL_FIRST_POINTS = [
  'Local models meeting ≥75% of the quality threshold are promoted to the top pick',
  'If no local model meets the threshold, routing falls back to the best available model (cloud or local)',
  'Make sure Ollama is running or at least one validated custom model is configured in the Models tab',
];

function LocalFirstCard() {
  return (
    <Panel title="Local First Routing">
      <p className="text-sm text-gray-700">
        When a local candidate (Ollama or validated custom) is available and meets the quality threshold for your prompt, it will be preferred
        over cloud models — regardless of cost or speed scores.
      </p>
      <ul className="mt-3 space-y-1 text-sm text-gray-700">
        {LOCAL_FIRST_POINTS.map((p) => (
          <li key={p} className="flex gap-2">
            <Check className="mt-0.5 h-4 w-4 shrink-0 text-green-600" />
            {p}
          </li>
        ))}
      </ul>
    </Panel>
  );
}

// Without the user's own record the controls would show the console's
// starting values as if they were the user's: say what went wrong instead.
function NotLoaded({ reason }: { reason: string }) {
  const store = useConsoleStore();
  return (
    <FailureNote text={`Your preferences could not be loaded: ${reason}`}>
      <button
        type="button"
        onClick={() => void loadPreferences(store)}
        className="ml-3 rounded-lg border border-red-300 bg-white px-3 py-1 text-sm text-red-700 hover:bg-red-100"
      >
        Try again
      </button>
    </FailureNote>
  );
}

export function PreferencesView() {
  const store = useConsoleStore();
  const priority = useConsole((s) => s.preferences.priority);
  const loaded = useConsole((s) => s.preferencesLoaded);
  const loadError = useConsole((s) => s.preferencesLoadError);
  const saveError = useConsole((s) => s.preferencesSaveError);
  if (!loaded && loadError) return <NotLoaded reason={loadError} />;
  return (
    <div className="grid gap-6 lg:grid-cols-3">
      <div className="space-y-6 lg:col-span-2">
        <PriorityCards />
        <MlWeight />
        <ModelFilters />
        <SliderCards />
        {priority === 'local_first' && <LocalFirstCard />}
        {priority === 'privacy' && <PrivacyRoutingCard />}
        <CostBaselineCard />
        <button
          type="button"
          disabled={!loaded}
          onClick={() => void savePreferences(store)}
          className="w-full rounded-lg bg-blue-600 px-4 py-3 text-sm font-semibold text-white hover:bg-blue-700"
        >
          {loaded ? 'Save Preferences' : 'Loading preferences...'}
        </button>
        <FailureNote text={saveError} />
      </div>
      <SideColumn />
    </div>
  );
}
