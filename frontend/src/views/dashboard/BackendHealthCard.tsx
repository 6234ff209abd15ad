import Server from 'lucide-react/icons/server';
import { useConsole, useConsoleStore } from '../../state/ConsoleContext';
import { checkBackendHealth } from '../../state/statusProbes';
import { StatusCard } from './StatusCard';

const LOOK = {
  ok: ['green', 'Healthy'],
  down: ['red', 'Down'],
  unknown: ['grey', 'Not checked yet'],
} as const;

export function BackendHealthCard() {
  const store = useConsoleStore();
  const health = useConsole((s) => s.backendHealth);
  const checkedAt = useConsole((s) => s.lastHealthCheck);
  const [dot, label] = LOOK[health];
  return (
    <StatusCard
      title="Backend Health"
      subtitle="Live health endpoint from the router"
      Icon={Server}
      onRefresh={() => void checkBackendHealth(store)}
      dot={dot}
      status={label}
    >
      {checkedAt && <p className="mt-1 text-xs text-gray-500">Checked {new Date(checkedAt).toLocaleTimeString()}</p>}
    </StatusCard>
  );
}
