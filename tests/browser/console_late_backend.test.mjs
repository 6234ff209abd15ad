// Inside the shell, the backend starts only after the page's first login
// attempt failed: the test program waits for MARKER_FILE, then starts it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';

import { eventually, openConsole, shot, signIn, stored, waitForDashboard } from './console_session.mjs';

test('backend started after the first attempt: warnings, then the dashboard with the router key as bearer', async () => {
  const { browser, page, lines, requests } = await openConsole();
  try {
    await signIn(page, process.env.PREPARED_USER, process.env.PREPARED_PASSWORD);
    await eventually(() => lines.some((l) => l.includes('Local login attempt 1 failed')), 'the first failed attempt');
    writeFileSync(process.env.MARKER_FILE, 'first attempt failed\n');
    await waitForDashboard(page);
    const failed = lines.filter((l) => l.startsWith('warning: Local login attempt'));
    const attempts = requests.filter((r) => r.method === 'POST' && r.url.endsWith('/api/auth/login'));
    assert.ok(failed.length >= 1);
    assert.equal(failed.length, attempts.length - 1);
    const { velnoraAuthToken: key } = await stored(page);
    assert.equal(key, process.env.ROUTER_KEY);
    await eventually(() => requests.some((r) => r.url.includes(`/api/users/${process.env.PREPARED_USER}/stats`)), 'the stats request');
    const stats = requests.find((r) => r.url.includes(`/api/users/${process.env.PREPARED_USER}/stats`));
    assert.equal(stats.auth, `Bearer ${key}`);
    await shot(page, 'late-backend-dashboard.png');
  } finally {
    await browser.close();
  }
});
