// Sign-in with the cloud fake configured, inside the shell, against the real
// backend started with the same cloud address.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { openConsole, shot, signIn, stored, waitForDashboard } from './console_session.mjs';

const cloud = process.env.CLOUD_URL;
const user = process.env.CLOUD_USER;
const password = process.env.CLOUD_PASSWORD;

test('cloud sign-in of a user only the cloud knows', async () => {
  const { browser, page } = await openConsole({ cloud });
  try {
    assert.ok(await page.getByRole('button', { name: 'Sign up' }).isVisible());
    await signIn(page, user, password);
    await waitForDashboard(page);
    const keys = await stored(page);
    assert.match(keys.velnoraCloudJWT, /^eyJ/);
    assert.match(keys.velnoraAuthToken, /^[0-9a-f]{64}$/);
    assert.equal(keys.velnoraClientAuthToken, keys.velnoraAuthToken);
    await page.getByRole('button', { name: user }).click();
    const dialog = page.getByRole('dialog', { name: 'Account Settings' });
    await dialog.getByText(process.env.CLOUD_EMAIL).waitFor();
    await shot(page, 'cloud-sign-in-account-dialog.png');
  } finally {
    await browser.close();
  }
});

test('password reset: the notice for 3 s after a 2xx, nothing when the service is unreachable', async () => {
  const { browser, page } = await openConsole({ cloud });
  try {
    await signIn(page, user, password);
    await waitForDashboard(page);
    await page.getByRole('button', { name: user }).click();
    // The page itself times the notice, so a slow test runner cannot shorten it.
    await page.evaluate(() => {
      const notice = (window.__notice = {});
      new MutationObserver(() => {
        const shown = document.body.innerText.includes('✓ Reset email sent');
        if (shown && notice.shown === undefined) notice.shown = performance.now();
        if (!shown && notice.shown !== undefined && notice.gone === undefined) notice.gone = performance.now();
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.getByRole('button', { name: 'Forgot Password' }).click();
    const sent = page.getByRole('button', { name: '✓ Reset email sent' });
    await sent.waitFor();
    await shot(page, 'password-reset-sent.png');
    await page.getByRole('button', { name: 'Forgot Password' }).waitFor({ timeout: 30_000 });
    const notice = await page.evaluate(() => window.__notice);
    assert.ok(notice.gone - notice.shown >= 2_500, `notice shown ${notice.gone - notice.shown} ms`);

    await page.route(`${cloud}/api/v1/password/reset/request`, (route) => route.abort('connectionrefused'));
    let failed;
    const gone = new Promise((r) => (failed = r));
    page.on('console', (m) => m.text() === 'Forgot password failed' && failed());
    await page.getByRole('button', { name: 'Forgot Password' }).click();
    await gone;
    assert.ok(await page.getByRole('button', { name: 'Forgot Password' }).isVisible());
    assert.equal(await sent.count(), 0);
  } finally {
    await browser.close();
  }
});
