import { useCallback, useState } from 'react';

const COPIED_FOR_MS = 1_200;

// "Copied!" for a moment after a successful copy. A second copy does not
// restart the first one's timer.
export function useCopyLabel(failureLine: string): [boolean, (text: string) => Promise<void>] {
  const [copied, setCopied] = useState(false);
  const copy = useCallback(
    async (text: string) => {
      try {
        await navigator.clipboard.writeText(text);
        setCopied(true);
        setTimeout(() => setCopied(false), COPIED_FOR_MS);
      } catch (err) {
        console.error(failureLine, err);
        setCopied(false);
      }
    },
    [failureLine],
  );
  return [copied, copy];
}
