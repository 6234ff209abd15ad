import { shellGlobal } from './shell';

function openInNewWindow(url: string): void {
  window.open(url, '_blank', 'noopener,noreferrer');
}

export async function openExternalUrl(url: string): Promise<void> {
  console.log('[openExternalUrl] Attempting to open:', url);
  try {
    const inside = shellGlobal();
    if (inside) {
      await inside.shell.open(url);
      console.log('[openExternalUrl] Opened in the default browser');
      return;
    }
    console.log('[openExternalUrl] Using window.open fallback');
    openInNewWindow(url);
  } catch (err) {
    console.error('[openExternalUrl] Error:', err);
    console.log('[openExternalUrl] Attempting window.open fallback');
    try {
      openInNewWindow(url);
    } catch {
      /* the page's own opener may refuse; nothing more to try */
    }
  }
}
