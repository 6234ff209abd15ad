import BookOpen from 'lucide-react/icons/book-open';

import { openExternalUrl } from '../../lib/openExternalUrl';

// The documentation address is a build setting; without one the banner
// still greets new users but offers no link.
export function DocsBanner() {
  const docsUrl = (import.meta.env.VITE_DOCS_URL ?? '').trim();
  return (
    <section className="flex items-center justify-between gap-4 rounded-xl border border-blue-100 bg-blue-50 p-5">
      <div className="flex items-center gap-3">
        {/* An icon, not an emoji: a system without an emoji font shows an empty box. */}
        <BookOpen className="h-7 w-7 shrink-0 text-blue-600" aria-hidden="true" />
        <div>
          <p className="font-semibold text-gray-900">New to Velnora?</p>
          <p className="text-sm text-gray-600">Check out our documentation for API examples, integration guides, and more.</p>
        </div>
      </div>
      {docsUrl && (
        <button
          type="button"
          onClick={() => void openExternalUrl(docsUrl)}
          className="shrink-0 rounded-lg bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-700"
        >
          View Docs →
        </button>
      )}
    </section>
  );
}
