import Bell from 'lucide-react/icons/bell';
import ChevronRight from 'lucide-react/icons/chevron-right';
import UserIcon from 'lucide-react/icons/user';
import logo from '../assets/logo.png';
import { useConsole, useConsoleStore } from '../state/ConsoleContext';
import { TABS } from '../views/tabs';

export const USER_BUTTON_ID = 'user-button';

export function Sidebar() {
  const store = useConsoleStore();
  const activeTab = useConsole((s) => s.activeTab);
  const username = useConsole((s) => s.user?.username ?? '');
  return (
    <aside className="flex h-full w-64 shrink-0 flex-col border-r border-gray-200 bg-white">
      <div className="flex items-center gap-3 px-5 py-5">
        <img src={logo} alt="Marvetide" className="h-10 w-10" />
        <div>
          <div className="text-lg font-semibold text-gray-900">velnora</div>
          <div className="text-xs text-gray-500">Your Local GenAI Gateway</div>
        </div>
      </div>
      <nav aria-label="Main" className="flex-1 space-y-1 px-3">
        {TABS.map(({ id, label, Icon }) => {
          const active = id === activeTab;
          return (
            <button
              key={id}
              type="button"
              aria-current={active ? 'page' : undefined}
              onClick={() => store.set({ activeTab: id })}
              className={`flex w-full items-center gap-3 rounded-lg px-3 py-2 text-left text-sm focus-visible:outline-2 focus-visible:outline-blue-500 ${
                active ? 'bg-blue-50 font-medium text-blue-700' : 'text-gray-700 hover:bg-gray-50'
              }`}
            >
              <Icon className="h-4 w-4" aria-hidden="true" />
              <span className="flex-1">{label}</span>
              {active && <ChevronRight className="h-4 w-4" aria-hidden="true" />}
            </button>
          );
        })}
      </nav>
      <div className="mx-3 mb-3 rounded-lg border border-gray-200 bg-gray-50 p-3">
        <div className="flex items-center gap-2 text-sm font-medium text-gray-800">
          <Bell className="h-4 w-4" aria-hidden="true" />
          Notifications
        </div>
        <p className="mt-1 text-xs text-gray-500">No announcements right now.</p>
      </div>
      <button
        type="button"
        id={USER_BUTTON_ID}
        onClick={() => store.set({ accountPanelOpen: true })}
        className="mx-3 mb-4 flex items-center gap-2 rounded-lg px-3 py-2 text-sm text-gray-700 hover:bg-gray-50 focus-visible:outline-2 focus-visible:outline-blue-500"
      >
        <UserIcon className="h-4 w-4" aria-hidden="true" />
        <span className="truncate">{username}</span>
      </button>
    </aside>
  );
}
