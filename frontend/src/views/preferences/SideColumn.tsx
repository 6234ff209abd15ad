import { useConsole } from '../../state/ConsoleContext';
import { PRIORITIES, activeProfile } from '../../state/preferences';
import { Panel } from './Panel';

const TIPS = [
  'Higher ML weight learns from your patterns',
  'Set limits to avoid unexpected costs',
  'Local models are free but slower',
  'Latency filters out slow providers',
];

function Filters({ free, local }: { free: boolean; local: boolean }) {
  if (!free && !local) return <span>None</span>;
  return (
    <span className="flex gap-1">
      {free && <span className="rounded-full bg-green-100 px-2 text-xs text-green-800">Free</span>}
      {local && <span className="rounded-full bg-blue-100 px-2 text-xs text-blue-800">Local</span>}
    </span>
  );
}

export function SideColumn() {
  const prefs = useConsole((s) => s.preferences);
  const popularModel = useConsole((s) => s.popularModel);
  const lines = activeProfile(prefs, popularModel);
  const baseline = lines.pop()!;
  return (
    <div className="space-y-6">
      <Panel title="Active Profile">
        <dl className="space-y-2 text-sm">
          {lines.map((l) => (
            <div key={l.label} className="flex justify-between gap-2">
              <dt className="text-gray-600">{l.label}</dt>
              <dd className="font-medium text-gray-900">{l.value}</dd>
            </div>
          ))}
          <div className="flex justify-between gap-2">
            <dt className="text-gray-600">Filters</dt>
            <dd className="font-medium text-gray-900">
              <Filters free={prefs.only_free === true} local={prefs.only_local === true} />
            </dd>
          </div>
          <div className="flex justify-between gap-2">
            <dt className="text-gray-600">{baseline.label}</dt>
            <dd className="truncate font-medium text-gray-900" title={baseline.title}>
              {baseline.value}
            </dd>
          </div>
        </dl>
      </Panel>
      <Panel title="Priority Guide">
        <dl className="space-y-2 text-sm">
          {PRIORITIES.map((p) => (
            <div key={p.id}>
              <dt className="font-medium text-gray-900">{p.label}</dt>
              <dd className="text-xs text-gray-600">{p.guide}</dd>
            </div>
          ))}
        </dl>
      </Panel>
      <Panel title="Pro Tips">
        <ul className="list-disc space-y-1 pl-5 text-sm text-gray-700">
          {TIPS.map((t) => (
            <li key={t}>{t}</li>
          ))}
        </ul>
      </Panel>
    </div>
  );
}
