import CircleCheck from 'lucide-react/icons/circle-check';
import CircleX from 'lucide-react/icons/circle-x';
import Clock from 'lucide-react/icons/clock';

export function StatusIcon({ status }: { status: string }) {
  if (status === 'completed') return <CircleCheck className="h-4 w-4 text-green-600" aria-hidden="true" />;
  if (status === 'failed') return <CircleX className="h-4 w-4 text-red-600" aria-hidden="true" />;
  return <Clock className="h-4 w-4 text-gray-500" aria-hidden="true" />;
}

export const BAR_COLOURS = { grey: 'bg-gray-400', amber: 'bg-amber-500', green: 'bg-green-500', red: 'bg-red-500' } as const;

export function Bar({ percent, colour }: { percent: number; colour: keyof typeof BAR_COLOURS }) {
  return (
    <div className="h-2 w-full rounded-full bg-gray-100">
      <div className={`h-2 rounded-full ${BAR_COLOURS[colour]}`} style={{ width: `${percent}%` }} />
    </div>
  );
}
