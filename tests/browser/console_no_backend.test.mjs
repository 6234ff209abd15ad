// No backend runs at all.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { UNREACHABLE, openConsole, shot, signIn, waitForDashboard } from './console_session.mjs';

const logins = (requests) => requests.filter((r) => r.method === 'POST' && r.url.endsWith('/api/auth/login'));

test('backend not running, local, outside the shell: one attempt, then the unreachable text', async () => {
  const { browser, page, requests } = await openConsole({ inside: false });
  try {
    await signIn(page, 'nobody', 'no-password');
    await page.getByText(UNREACHABLE('http://localhost:4242')).waitFor({ timeout: 60_000 });
    assert.equal(logins(requests).length, 1);
    assert.ok(await page.getByPlaceholder('Enter username').isVisible());
    await shot(page, 'no-backend-outside.png');
  } finally {
    await browser.close();
  }
});

test('cloud sign-in, backend never reachable: the cloud name, the banner, "Down"', { skip: !process.env.CLOUD_URL }, async () => {
  const { browser, page, lines, requests } = await openConsole({ cloud: process.env.CLOUD_URL });
  try {
    await signIn(page, process.env.CLOUD_USER, process.env.CLOUD_PASSWORD);
    await waitForDashboard(page);
    await page.getByText(UNREACHABLE('http://localhost:4242')).waitFor();
    await page.getByText('Down', { exact: true }).waitFor({ timeout: 60_000 });
    assert.ok(await page.getByRole('button', { name: process.env.CLOUD_USER }).isVisible());
    assert.equal(logins(requests).length, 10);
    assert.equal(lines.filter((l) => l.includes('Local login attempt')).length, 10);
    await shot(page, 'no-backend-cloud.png');
  } finally {
    await browser.close();
  }
});
