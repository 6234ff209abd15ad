import { type ReactNode } from 'react';
import Trash2 from 'lucide-react/icons/trash-2';

export const FIELD =
  'rounded-lg border border-gray-300 px-3 py-2 text-sm focus:border-blue-500 focus:outline-none focus:ring-2 focus:ring-blue-200';
const BUTTON = 'rounded-lg px-4 py-2 text-sm font-medium';
export const PRIMARY = `${BUTTON} bg-blue-600 text-white hover:bg-blue-700`;
export const SECONDARY = `${BUTTON} border border-gray-300 bg-white text-gray-700 hover:bg-gray-50`;
// Controls that show on hover also show on keyboard focus.
export const ON_HOVER = 'opacity-0 group-hover:opacity-100 group-focus-within:opacity-100 focus:opacity-100';

export function ModelsCard({ title, line, action, children }: { title: string; line: string; action?: ReactNode; children: ReactNode }) {
  return (
    <section className="rounded-xl border border-gray-200 bg-white p-6 shadow-sm">
      <div className="flex items-start justify-between gap-4">
        <div>
          <h2 className="text-lg font-semibold text-gray-900">{title}</h2>
          <p className="mt-1 text-sm text-gray-600">{line}</p>
        </div>
        {action}
      </div>
      <div className="mt-4 space-y-3">{children}</div>
    </section>
  );
}

export function ResultLine({ line }: { line: { ok: boolean; text: string } | null }) {
  if (!line) return null;
  return (
    <p className={`text-sm ${line.ok ? 'text-green-700' : 'text-red-600'}`} role="status">
      {line.text}
    </p>
  );
}

// A stored entry's delete, shown on hover or focus of its card.
export function DeleteButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      className={`rounded p-1.5 text-gray-500 hover:bg-red-50 hover:text-red-600 ${ON_HOVER}`}
    >
      <Trash2 className="h-4 w-4" />
    </button>
  );
}
