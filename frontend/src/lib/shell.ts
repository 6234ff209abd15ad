// The desktop program places one global object in every page it shows; a page
// opened in any other browser has none. Its presence is the only inside test.

export interface VelnoraShellGlobal {
  shell: { open(url: string): Promise<void> | void };
  cloudBaseUrl: string;
}

declare global {
  interface Window {
    __VELNORA__?: VelnoraShellGlobal;
  }
}

export function shellGlobal(): VelnoraShellGlobal | undefined {
  const g = typeof window === 'undefined' ? undefined : window.__VELNORA__;
  return g !== null && typeof g === 'object' ? g : undefined;
}

export function isInsideShell(): boolean {
  return shellGlobal() !== undefined;
}

function withoutTrailingSlash(url: string): string {
  return url.replace(/\/+$/, '');
}

// Empty means the machine has no cloud account service: sign-in then talks to
// the local service alone. Inside the window the shell hands over the same
// address the backend was started with, so both talk to one service.
export function cloudBaseUrl(): string {
  const inside = shellGlobal();
  if (inside) return withoutTrailingSlash(typeof inside.cloudBaseUrl === 'string' ? inside.cloudBaseUrl.trim() : '');
  return withoutTrailingSlash((import.meta.env.VITE_CLOUD_API_BASE ?? '').trim());
}
