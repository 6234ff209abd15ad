import { type ReactNode } from 'react';

// A failure said beside what it concerns, in the one look every view uses for
// failures; nothing is drawn when there is nothing to say.
export function FailureNote({ text, children }: { text: string; children?: ReactNode }) {
  if (!text) return null;
  return (
    <div role="alert" className="rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700">
      {text}
      {children}
    </div>
  );
}
