import { useEffect } from 'react';
import { useConsole, useConsoleStore } from './ConsoleContext';
import { STATUS_POLL_MS, isFinished, loadAllTraining, loadTrainingStatus } from './training';

// At sign-in and at every change of the latest run's status, the four loads;
// then, while the run is neither completed nor failed, its status every 30 s.
export function useTrainingSchedule(): void {
  const store = useConsoleStore();
  const username = useConsole((s) => s.user?.username ?? '');
  const status = useConsole((s) => (typeof s.trainingStatus?.status === 'string' ? s.trainingStatus.status : ''));
  useEffect(() => {
    if (!username) return undefined;
    loadAllTraining(store);
    if (isFinished(status)) return undefined;
    const timer = setInterval(() => void loadTrainingStatus(store), STATUS_POLL_MS);
    return () => clearInterval(timer);
  }, [store, username, status]);
}
