// The history of chats sent with the router key, a rating, and a training run
// on them; a user without interactions trains on nothing.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createLocalUser, openConsole, shot, signIn, waitForDashboard } from './console_session.mjs';

const user = process.env.PREPARED_USER;
const password = process.env.PREPARED_PASSWORD;
const chats = Number(process.env.CHATS_SENT);

async function openTab(page, name, heading = name) {
  await page.getByRole('button', { name, exact: true }).click();
  await page.getByRole('heading', { level: 1, name: heading }).waitFor();
}

const trainPosts = (requests) => requests.filter((r) => r.method === 'POST' && r.url.endsWith('/api/v1/train'));

test('the chats as cards, a rating of 4, and a training run on them', async () => {
  const { browser, page, requests } = await openConsole();
  try {
    await signIn(page, user, password);
    await waitForDashboard(page);
    await openTab(page, 'Interaction History', 'History');
    const rateFour = page.getByRole('button', { name: 'Rate 4', exact: true });
    await rateFour.nth(chats - 1).waitFor({ timeout: 60_000 });
    assert.equal(await rateFour.count(), chats);
    await rateFour.first().click();
    await page.getByText('4 stars', { exact: true }).waitFor({ timeout: 60_000 });
    await shot(page, 'history-rated.png');

    await openTab(page, 'Training');
    await page.getByRole('button', { name: 'Train Now' }).click();
    // The run's own message shows until the status reload a second later puts
    // the run's status in its place; a busy machine can miss that second.
    await page
      .getByText('Training completed successfully (local)')
      .or(page.getByText('Status: completed'))
      .first()
      .waitFor({ timeout: 120_000 });
    assert.equal(trainPosts(requests).length, 1);
    await shot(page, 'training-after-run.png');
  } finally {
    await browser.close();
  }
});

test('a user without interactions: nothing to train on, and nothing sent', async () => {
  await createLocalUser('no-history', 'no-history-pass');
  const { browser, page, requests } = await openConsole();
  try {
    await signIn(page, 'no-history', 'no-history-pass');
    await waitForDashboard(page);
    await openTab(page, 'Training');
    await page.getByRole('button', { name: 'Train Now' }).click();
    await page.getByText('No interactions to train on yet.', { exact: true }).waitFor({ timeout: 60_000 });
    assert.equal(trainPosts(requests).length, 0);
  } finally {
    await browser.close();
  }
});
