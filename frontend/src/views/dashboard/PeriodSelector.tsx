import { type Period } from '../../state/consoleState';
import { useConsole, useConsoleStore } from '../../state/ConsoleContext';

const PERIODS: readonly [Period, string][] = [
  ['today', 'Today'],
  ['week', 'Week'],
  ['month', 'Month'],
  ['3months', '3 Months'],
];

export function PeriodSelector() {
  const store = useConsoleStore();
  const period = useConsole((s) => s.period);
  return (
    <div role="group" aria-label="Period" className="flex gap-1 rounded-lg bg-gray-100 p-1">
      {PERIODS.map(([id, label]) => (
        <button
          key={id}
          type="button"
          aria-pressed={period === id}
          onClick={() => store.set({ period: id })}
          className={`rounded-md px-3 py-1 text-sm ${period === id ? 'bg-white font-medium text-blue-700 shadow-sm' : 'text-gray-600 hover:text-gray-900'}`}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
