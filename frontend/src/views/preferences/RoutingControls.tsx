import { type Json } from '../../lib/json';
import { useConsole, useConsoleStore } from '../../state/ConsoleContext';
import {
  costLimitLabel,
  fallbackDepth,
  fallbackLabel,
  latencyLabel,
  maxResponseLabel,
  mlWeightPercent,
  setPreference,
} from '../../state/preferences';
import { Panel } from './Panel';

export function MlWeight() {
  const store = useConsoleStore();
  const weight = useConsole((s) => s.preferences.ml_weight);
  return (
    <Panel title="ML Weight" line="Control ML influence on routing decisions">
      <input
        type="range"
        aria-label="ML Weight"
        min={0}
        max={1}
        step={0.05}
        value={typeof weight === 'number' ? weight : 0}
        onChange={(e) => setPreference(store, 'ml_weight', parseFloat(e.target.value))}
        className="w-full"
      />
      <div className="mt-1 flex justify-between text-xs text-gray-600">
        <span>Rule-based</span>
        <span className="font-semibold text-gray-900">{mlWeightPercent(weight)}% ML</span>
        <span>ML-driven</span>
      </div>
    </Panel>
  );
}

const FILTERS = [
  { key: 'only_free', label: 'Free Models Only', line: 'Route only to models marked as free' },
  { key: 'only_local', label: 'Local Models Only', line: 'Route only to local candidates (Ollama + validated custom)' },
] as const;

export function ModelFilters() {
  const store = useConsoleStore();
  const prefs = useConsole((s) => s.preferences);
  return (
    <Panel title="Model Filters">
      <div className="grid gap-3 md:grid-cols-2">
        {FILTERS.map((f) => (
          <label key={f.key} className="flex cursor-pointer items-start gap-3 rounded-lg border border-gray-200 p-4 hover:border-gray-300">
            <input
              type="checkbox"
              className="mt-1"
              checked={prefs[f.key] === true}
              onChange={(e) => setPreference(store, f.key, e.target.checked)}
            />
            <span>
              <span className="block text-sm font-semibold text-gray-900">{f.label}</span>
              <span className="block text-xs text-gray-600">{f.line}</span>
            </span>
          </label>
        ))}
      </div>
    </Panel>
  );
}

interface Slider {
  key: string;
  title: string;
  line: string;
  max: number;
  step: number;
  ends: [string, string];
  value: (prefs: Json) => number;
  shown: (value: number) => string;
  note: string;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

const SLIDERS: Slider[] = [
  {
    key: 'max_cost_cents_per_request',
    title: 'Cost Limit',
    line: 'Maximum cost per request',
    max: 5000,
    step: 50,
    ends: ['$0.00', '$50.00'],
    value: (p) => num(p.max_cost_cents_per_request),
    shown: costLimitLabel,
    note: 'Set to 0 for unlimited spending',
  },
  {
    key: 'latency_tolerance_ms',
    title: 'Latency Tolerance',
    line: 'Maximum acceptable latency',
    max: 10000,
    step: 100,
    ends: ['0ms', '10000ms'],
    value: (p) => num(p.latency_tolerance_ms),
    shown: latencyLabel,
    note: 'Set to 0 for no latency limit',
  },
  {
    key: 'max_response_tokens',
    title: 'Max Response Length',
    line: 'Limit the maximum tokens in responses',
    max: 8192,
    step: 128,
    ends: ['0', '8192'],
    value: (p) => num(p.max_response_tokens),
    shown: maxResponseLabel,
    note: 'Set to 0 for provider default (no limit)',
  },
  {
    key: 'fallback_depth',
    title: 'Fallback Depth',
    line: 'How many ranked models to try if a request fails',
    max: 3,
    step: 1,
    ends: ['Disabled', '3 models'],
    value: fallbackDepth,
    shown: fallbackLabel,
    note: 'Higher values improve reliability but can add latency',
  },
];

export function SliderCards() {
  const store = useConsoleStore();
  const prefs = useConsole((s) => s.preferences);
  return (
    <div className="grid gap-4 md:grid-cols-2">
      {SLIDERS.map((s) => {
        const value = s.value(prefs);
        return (
          <Panel key={s.key} title={s.title} line={s.line}>
            <p className="mb-2 text-lg font-semibold text-gray-900">{s.shown(value)}</p>
            <input
              type="range"
              aria-label={s.title}
              min={0}
              max={s.max}
              step={s.step}
              value={value}
              onChange={(e) => setPreference(store, s.key, parseInt(e.target.value, 10))}
              className="w-full"
            />
            <div className="flex justify-between text-xs text-gray-500">
              <span>{s.ends[0]}</span>
              <span>{s.ends[1]}</span>
            </div>
            <p className="mt-2 text-xs text-gray-500">{s.note}</p>
          </Panel>
        );
      })}
    </div>
  );
}
