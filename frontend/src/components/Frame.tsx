import { useConsole } from '../state/ConsoleContext';
import { useTrainingSchedule } from '../state/trainingSchedule';
import { usePrivacyAutoFill } from '../state/privacyAutoFill';
import { TABS } from '../views/tabs';
import { AccountDialog } from './AccountDialog';
import { ErrorBanner } from './ErrorBanner';
import { Header } from './Header';
import { Sidebar } from './Sidebar';

export function Frame() {
  useTrainingSchedule();
  usePrivacyAutoFill();
  const activeTab = useConsole((s) => s.activeTab);
  const accountPanelOpen = useConsole((s) => s.accountPanelOpen);
  const { View } = TABS.find((t) => t.id === activeTab)!;
  return (
    <div className="flex h-screen overflow-hidden">
      <Sidebar />
      <main className="flex-1 overflow-y-auto">
        <Header />
        <div className="px-8 py-6">
          <ErrorBanner />
          <View />
        </div>
      </main>
      {accountPanelOpen && <AccountDialog />}
    </div>
  );
}
