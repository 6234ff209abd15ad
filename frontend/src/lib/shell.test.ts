import { expect, it, vi } from 'vitest';
import { openExternalUrl } from './openExternalUrl';
import { cloudBaseUrl, isInsideShell } from './shell';


it.each([
  ['outside, no setting', undefined, '', false, ''],
  ['outside, build setting', undefined, 'https://cloud.test/', false, 'https://cloud.test'],
  ['inside, shell value wins', 'https://shell-cloud.test', 'https://cloud.test', true, 'https://shell-cloud.test'],
  ['inside, shell has none', '', 'https://cloud.test', true, ''],
])('cloudBaseUrl %s', (_name, inside, env, expectedInside, expected) => {
  vi.stubEnv('VITE_CLOUD_API_BASE', env);
  if (inside !== undefined) window.__VELNORA__ = { shell: { open: vi.fn() }, cloudBaseUrl: inside };
  expect(isInsideShell()).toBe(expectedInside);
  expect(cloudBaseUrl()).toBe(expected);
});

it.each([
  ['inside hands the address to the shell', () => vi.fn(), 0],
  ['outside opens a new window', undefined, 1],
  ['a failing shell falls back to a new window', () => vi.fn().mockRejectedValue(new Error('denied')), 1],
])('openExternalUrl: %s', async (_name, makeOpen, windowOpens) => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const windowOpen = vi.spyOn(window, 'open').mockImplementation(() => null);
  const open = makeOpen?.();
  if (open) window.__VELNORA__ = { shell: { open }, cloudBaseUrl: '' };
  await openExternalUrl('https://docs.example.test/');
  if (open) expect(open).toHaveBeenCalledWith('https://docs.example.test/');
  expect(windowOpen).toHaveBeenCalledTimes(windowOpens);
  if (windowOpens) expect(windowOpen).toHaveBeenCalledWith('https://docs.example.test/', '_blank', 'noopener,noreferrer');
});
