import { type ReactNode } from 'react';

export const FIELD =
  'w-full rounded-lg border border-gray-300 px-3 py-2 text-sm focus:border-blue-500 focus:outline-none focus:ring-2 focus:ring-blue-200';

export function Panel({ title, line, children }: { title: string; line?: string; children: ReactNode }) {
  return (
    <section className="rounded-xl border border-gray-200 bg-white p-6 shadow-sm">
      <h2 className="text-base font-semibold text-gray-900">{title}</h2>
      {line && <p className="mt-1 text-sm text-gray-600">{line}</p>}
      <div className="mt-4">{children}</div>
    </section>
  );
}
