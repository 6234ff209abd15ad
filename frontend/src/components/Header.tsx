import { useConsole } from '../state/ConsoleContext';
import { PeriodSelector } from '../views/dashboard/PeriodSelector';
import { TABS, headerTitle } from '../views/tabs';

export function Header() {
  const activeTab = useConsole((s) => s.activeTab);
  const tab = TABS.find((t) => t.id === activeTab)!;
  return (
    <header className="sticky top-0 z-10 flex items-center justify-between border-b border-gray-200 bg-white/95 px-8 py-4 backdrop-blur">
      <div>
        <h1 className="text-2xl font-semibold text-gray-900">{headerTitle(tab.id)}</h1>
        <p className="text-sm text-gray-500">{tab.line}</p>
      </div>
      {tab.id === 'dashboard' && <PeriodSelector />}
    </header>
  );
}
