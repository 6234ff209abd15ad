import House from 'lucide-react/icons/house';
import type { LucideIcon } from 'lucide-react';
import DollarSign from 'lucide-react/icons/dollar-sign';
import Scale from 'lucide-react/icons/scale';
import Shield from 'lucide-react/icons/shield';
import Target from 'lucide-react/icons/target';
import Zap from 'lucide-react/icons/zap';
import { useConsole, useConsoleStore } from '../../state/ConsoleContext';
import { PRIORITIES, type Priority, setPreference } from '../../state/preferences';
import { Panel } from './Panel';

const ICONS: Record<Priority, LucideIcon> = {
  local_first: House,
  balanced: Scale,
  fast: Zap,
  accurate: Target,
  cheap: DollarSign,
  privacy: Shield,
};

export function PriorityCards() {
  const store = useConsoleStore();
  const priority = useConsole((s) => s.preferences.priority);
  return (
    <Panel title="Routing Priority">
      <div className="grid grid-cols-2 gap-3 md:grid-cols-3">
        {PRIORITIES.map(({ id, label, description }) => {
          const Icon = ICONS[id];
          const chosen = id === priority;
          return (
            <button
              key={id}
              type="button"
              aria-pressed={chosen}
              onClick={() => setPreference(store, 'priority', id)}
              className={`rounded-lg border-2 p-4 text-left ${chosen ? 'border-blue-600 bg-blue-50' : 'border-gray-200 hover:border-gray-300'}`}
            >
              <Icon className={`h-5 w-5 ${chosen ? 'text-blue-600' : 'text-gray-500'}`} />
              <p className="mt-2 text-sm font-semibold text-gray-900">{label}</p>
              <p className="text-xs text-gray-600">{description}</p>
            </button>
          );
        })}
      </div>
    </Panel>
  );
}
