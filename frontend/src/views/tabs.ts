import { type ComponentType } from 'react';
import type { LucideIcon } from 'lucide-react';
import ChartColumn from 'lucide-react/icons/chart-column';
import CirclePlay from 'lucide-react/icons/circle-play';
import Cpu from 'lucide-react/icons/cpu';
import History from 'lucide-react/icons/history';
import Settings from 'lucide-react/icons/settings';
import Sparkles from 'lucide-react/icons/sparkles';
import { type TabId } from '../state/consoleState';
import { DashboardView } from './DashboardView';
import { HistoryView } from './HistoryView';
import { ModelsView } from './ModelsView';
import { PlaygroundView } from './PlaygroundView';
import { PreferencesView } from './PreferencesView';
import { TrainingView } from './TrainingView';

export interface Tab {
  id: TabId;
  label: string;
  Icon: LucideIcon;
  line: string;
  // Only the active tab's view is drawn; its shared state stays in the store,
  // so mounting a view means its tab has just been entered.
  View: ComponentType;
}

export const TABS: readonly Tab[] = [
  { id: 'dashboard', label: 'Dashboard', Icon: ChartColumn, line: 'Monitor your AI usage and performance', View: DashboardView },
  { id: 'training', label: 'Training', Icon: Sparkles, line: 'Trigger training runs and monitor their status', View: TrainingView },
  { id: 'models', label: 'Models', Icon: Cpu, line: 'Manage API keys and local models', View: ModelsView },
  { id: 'preferences', label: 'Preferences', Icon: Settings, line: 'Configure routing behavior', View: PreferencesView },
  { id: 'playground', label: 'Playground', Icon: CirclePlay, line: 'Test prompt routing', View: PlaygroundView },
  { id: 'history', label: 'Interaction History', Icon: History, line: 'View your interaction history and feedback', View: HistoryView },
];

// The header shows the id with its first letter upper-cased ("History").
export function headerTitle(id: TabId): string {
  return id.charAt(0).toUpperCase() + id.slice(1);
}
