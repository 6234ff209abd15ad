// Preferences and the playground against the real backend: the backend's
// defaults, a saved priority that the backend then holds, and the routing
// the playground shows for a prompt.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { openConsole, shot, signIn, waitForDashboard } from './console_session.mjs';

const user = process.env.PREPARED_USER;
const password = process.env.PREPARED_PASSWORD;

async function storedPreferences() {
  const res = await fetch(`${process.env.BACKEND_URL}/api/users/${user}/preferences`, {
    headers: { Authorization: `Bearer ${process.env.ROUTER_KEY}` },
  });
  assert.equal(res.status, 200);
  return res.json();
}

// The next alert's text, accepted.
function nextAlert(page) {
  return new Promise((resolve) => {
    page.once('dialog', async (d) => {
      const text = d.message();
      await d.accept();
      resolve(text);
    });
  });
}

async function openTab(page, name, heading = name) {
  await page.getByRole('button', { name, exact: true }).click();
  await page.getByRole('heading', { level: 1, name: heading }).waitFor();
}

test('the backend defaults, then "Cheap" saved and held by the backend', async () => {
  const { browser, page } = await openConsole();
  try {
    await signIn(page, user, password);
    await waitForDashboard(page);
    await openTab(page, 'Preferences');
    const save = page.getByRole('button', { name: 'Save Preferences' });
    await save.waitFor({ timeout: 60_000 });
    assert.equal(await page.getByRole('button', { name: /^Balanced/ }).getAttribute('aria-pressed'), 'true');
    for (const text of ['0% ML', 'Unlimited', '2 models']) {
      await page.getByText(text, { exact: true }).first().waitFor();
    }
    await shot(page, 'preferences-defaults.png');

    await page.getByRole('button', { name: /^Cheap/ }).click();
    assert.equal(await page.getByRole('button', { name: /^Cheap/ }).getAttribute('aria-pressed'), 'true');
    const alert = nextAlert(page);
    await save.click();
    assert.equal(await alert, 'Preferences saved successfully');
    assert.equal((await storedPreferences()).priority, 'cheap');
    await shot(page, 'preferences-saved.png');
  } finally {
    await browser.close();
  }
});

test('the playground ranks models for a coding prompt, and a blank prompt is refused', async () => {
  const { browser, page, requests } = await openConsole();
  try {
    await signIn(page, user, password);
    await waitForDashboard(page);
    await openTab(page, 'Playground');
    const prompt = page.getByLabel('Prompt', { exact: true });
    await prompt.fill('Write a Python function that parses a CSV file and sums the second column');
    await page.getByRole('button', { name: 'Get Recommendation' }).click();
    await page.getByText('Routing Result', { exact: true }).waitFor({ timeout: 120_000 });
    await page.getByText('Ranked Models', { exact: true }).waitFor();
    await page.getByText('Selected Model', { exact: true }).waitFor();
    await shot(page, 'playground-result.png');

    const asked = () => requests.filter((r) => r.method === 'POST' && r.url.endsWith('/api/recommend')).length;
    const before = asked();
    await prompt.fill('   ');
    const alert = nextAlert(page);
    await page.getByRole('button', { name: 'Get Recommendation' }).click();
    assert.equal(await alert, 'Enter a prompt first');
    assert.equal(asked(), before);
  } finally {
    await browser.close();
  }
});
