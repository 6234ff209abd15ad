// Local sign-in against the real backend, inside the shell without a cloud
// service: the router key, wrong passwords, the keyboard, and sign-out.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { TOKEN_KEYS, createLocalUser, eventually, openConsole, shot, signIn, stored, waitForDashboard } from './console_session.mjs';

const TABS = ['Dashboard', 'Training', 'Models', 'Preferences', 'Playground', 'Interaction History'];

test('local sign-in of a user made through POST /api/users', async () => {
  const made = await createLocalUser('local-ann', 'local-ann-pass');
  const { browser, page, requests } = await openConsole();
  try {
    await shot(page, 'sign-in-local-before.png');
    await signIn(page, 'local-ann', 'local-ann-pass');
    await waitForDashboard(page);
    const keys = await stored(page);
    assert.equal(keys.velnoraAuthToken, made.api_key);
    assert.ok(!keys.velnoraAuthToken.startsWith('eyJ'));
    // Every key read carries the key itself as the bearer.
    await eventually(() => requests.some((r) => r.url.endsWith('/api/users/local-ann/api-key')), 'the key read');
    for (const r of requests.filter((q) => q.url.endsWith('/api/users/local-ann/api-key'))) {
      assert.equal(r.auth, `Bearer ${made.api_key}`);
    }
    await shot(page, 'sign-in-local-after.png');
  } finally {
    await browser.close();
  }
});

test('wrong password, local', async () => {
  await createLocalUser('local-bob', 'local-bob-pass');
  const { browser, page } = await openConsole();
  try {
    await signIn(page, 'local-bob', 'not-the-password');
    await page.getByText('Invalid credentials. Please try again.').waitFor({ timeout: 60_000 });
    assert.deepEqual(Object.values(await stored(page)), TOKEN_KEYS.map(() => null));
    await shot(page, 'sign-in-local-wrong-password.png');
  } finally {
    await browser.close();
  }
});

test('keyboard only: sign in, the six tabs, the account dialog', async () => {
  await createLocalUser('local-kim', 'local-kim-pass');
  const { browser, page } = await openConsole();
  try {
    // The focus starts in "Username".
    await page.keyboard.type('local-kim');
    await page.keyboard.press('Tab');
    await page.keyboard.type('local-kim-pass');
    await page.keyboard.press('Enter');
    await waitForDashboard(page);
    const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim() ?? '');
    for (const tab of TABS) {
      await eventually(async () => {
        if ((await focused()) === tab) return true;
        await page.keyboard.press('Tab');
        return false;
      }, `focus on ${tab}`);
      await page.keyboard.press(tab === 'Training' ? 'Space' : 'Enter');
      const title = tab === 'Interaction History' ? 'History' : tab;
      await page.getByRole('heading', { level: 1, name: title }).waitFor();
    }
    await eventually(async () => {
      if ((await focused()) === 'local-kim') return true;
      await page.keyboard.press('Tab');
      return false;
    }, 'focus on the user button');
    await page.keyboard.press('Enter');
    await page.getByRole('dialog', { name: 'Account Settings' }).waitFor();
    await shot(page, 'keyboard-account-dialog.png');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    assert.equal(await focused(), 'local-kim');
  } finally {
    await browser.close();
  }
});

test('sign out, another user signs in: nothing of the first user on any tab', async () => {
  const first = process.env.PREPARED_USER;
  const firstModels = JSON.parse(process.env.PREPARED_MODELS);
  await createLocalUser('local-second', 'local-second-pass');
  const { browser, page } = await openConsole();
  try {
    await signIn(page, first, process.env.PREPARED_PASSWORD);
    await waitForDashboard(page);
    await page.getByRole('cell', { name: firstModels[0] }).first().waitFor({ timeout: 60_000 });
    await page.getByRole('button', { name: first }).click();
    await page.getByRole('button', { name: 'Logout' }).click();

    // The second user's loads answer only when released; the key read that
    // the sign-in itself waits for goes through.
    let release;
    const released = new Promise((r) => (release = r));
    const secondUsersData = (url) => url.pathname.startsWith('/api/users/local-second/') && !url.pathname.endsWith('/api-key');
    await page.route(secondUsersData, async (route) => {
      await released;
      await route.continue();
    });
    await signIn(page, 'local-second', 'local-second-pass');
    await waitForDashboard(page);
    const leaks = async () => {
      const found = [];
      for (const tab of TABS) {
        await page.getByRole('button', { name: tab, exact: true }).click();
        // The console's own tree: the chart library keeps a hidden text-measuring
        // element of its own beside it, which holds the last label it measured.
        const text = await page.locator('#root').innerText();
        for (const s of [first, ...firstModels]) if (text.includes(s)) found.push(`${tab}: ${s}`);
      }
      await page.getByRole('button', { name: 'Dashboard', exact: true }).click();
      return found;
    };
    assert.deepEqual(await leaks(), []);
    await shot(page, 'sign-out-second-user-loading.png');
    release();
    await page.waitForLoadState('networkidle');
    assert.deepEqual(await leaks(), []);
    await shot(page, 'sign-out-second-user-loaded.png');
  } finally {
    await browser.close();
  }
});
