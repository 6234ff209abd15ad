import { getApiBaseUrl } from './backend';
import { cloudBaseUrl } from './shell';

// The one way to address the local API. Every segment is percent-encoded, so a
// user name, provider, request id or model id holding "/", "?" or "#" stays
// inside its own segment instead of reaching another route.
export function apiUrl(segments: readonly string[], query?: Record<string, string | number>): string {
  const path = segments.map((s) => encodeURIComponent(s)).join('/');
  const search = query ? '?' + new URLSearchParams(Object.entries(query).map(([k, v]) => [k, String(v)])).toString() : '';
  return `${getApiBaseUrl()}/api/${path}${search}`;
}

export function healthUrl(): string {
  return `${getApiBaseUrl()}/health`;
}

// Fixed paths of the cloud account service (its API and its web pages).
export function cloudUrl(path: string): string {
  return `${cloudBaseUrl()}${path}`;
}
