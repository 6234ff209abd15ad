// Failures against the real backend, as a person meets them: a refused custom
// endpoint, an error report the backend drops for want of a cloud service,
// and the backend stopped while the console is in use (training, the
// preferences, a history refresh). Each failure must read as one, with its
// reason, and nothing the console had loaded may vanish with it.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { eventually, openConsole, shot, signIn, waitForDashboard } from './console_session.mjs';

const user = process.env.PREPARED_USER;
const password = process.env.PREPARED_PASSWORD;
const interactions = Number(process.env.INTERACTIONS);
const backend = process.env.BACKEND_URL;
const endpoint = process.env.ENDPOINT_URL;
const control = process.env.CONTROL_URL;

async function openTab(page, name, heading = name) {
  await page.getByRole('button', { name, exact: true }).click();
  await page.getByRole('heading', { level: 1, name: heading }).waitFor();
}

async function backendTo(state) {
  const res = await fetch(`${control}/backend/${state}`, { method: 'POST' });
  assert.equal(res.status, 200, `backend ${state}`);
}

const alertText = (scope) => scope.getByRole('alert').first().innerText();

test('refusals, a dropped report and a stopped backend read as failures, and keep what was loaded', async () => {
  const { browser, page, requests } = await openConsole();
  try {
    // The reads of the preferences fail until the backend stops, as they would
    // with the backend gone for a moment at each of them.
    let preferencesRefused = true;
    await page.route(`${backend}/api/users/${user}/preferences`, (route) =>
      preferencesRefused && route.request().method() === 'GET' ? route.abort('connectionrefused') : route.fallback(),
    );
    await signIn(page, user, password);
    await waitForDashboard(page);

    // A custom endpoint with a negative price: the probe passes, the backend
    // refuses the save, and says why beside the form.
    await openTab(page, 'Models');
    const custom = page.locator('section', { has: page.getByRole('heading', { name: 'Custom Models' }) });
    const provider = custom.getByLabel('Provider', { exact: true });
    await eventually(async () => (await provider.locator('option').count()) > 1, 'a provider to register an endpoint for');
    const providerLabel = (await provider.locator('option').nth(1).innerText()).trim();
    await provider.selectOption({ index: 1 });
    const model = custom.getByLabel('Model ID', { exact: true });
    await eventually(async () => (await model.isEnabled()) && (await model.locator('option').count()) > 1, 'the provider\'s models');
    await model.selectOption({ index: 1 });
    await custom.getByLabel('Base URL').fill(endpoint);
    await custom.getByLabel('Input cost per million tokens').fill('-1');
    await custom.getByRole('button', { name: 'Validate', exact: true }).click();
    await custom.getByText(/^✓ Endpoint is valid/).waitFor({ timeout: 60_000 });
    await custom.getByRole('button', { name: 'Save Validated Provider' }).click();
    await custom.getByText('The endpoint was not saved: costs must be >= 0').waitFor({ timeout: 60_000 });
    assert.equal(await custom.getByText('No custom models configured.').count(), 1);
    await shot(page, 'failures-custom-endpoint-refused.png');
    // With a price the backend takes, it is stored under the provider chosen.
    await custom.getByLabel('Input cost per million tokens').fill('1');
    await custom.getByRole('button', { name: 'Save Validated Provider' }).click();
    await custom.getByText('Validated Custom').waitFor({ timeout: 60_000 });
    await custom.getByText(`Provider: ${providerLabel}`, { exact: true }).waitFor();
    assert.equal(await custom.getByRole('alert').count(), 0);

    // Without a cloud service the backend drops a report: the panel says so
    // and keeps the record as not sent.
    const message = 'reported with no cloud service';
    await page.evaluate((m) => window.LogError(new Error(m)), message);
    await page.getByRole('button', { name: user }).click();
    const dialog = page.getByRole('dialog', { name: 'Account Settings' });
    const record = dialog.getByRole('listitem').filter({ hasText: message });
    await record.waitFor({ timeout: 60_000 });
    await record.getByRole('checkbox').check();
    await dialog.getByRole('button', { name: 'Send 1 error to operations' }).click();
    await dialog.getByText('1 error not sent. Log send failed: cloud account service not configured').waitFor({ timeout: 60_000 });
    assert.equal(await dialog.getByText(/sent to operations\./).count(), 0);
    assert.equal(await record.count(), 1);
    await shot(page, 'failures-report-dropped.png');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    await backendTo('stop');
    preferencesRefused = false;

    // Training with the history unreadable: a failure with its reason, not
    // "nothing to train on", and no run is sent.
    await openTab(page, 'Training');
    await page.getByRole('button', { name: 'Train Now' }).click();
    await page.getByText('Cannot train: the interaction history could not be loaded (cannot reach the backend).').waitFor({ timeout: 60_000 });
    assert.equal(await page.getByText('No interactions to train on yet.').count(), 0);
    assert.ok(!requests.some((r) => r.method === 'POST' && r.url.endsWith('/api/v1/train')));
    await shot(page, 'failures-training-backend-stopped.png');

    // Preferences that never loaded: why, a way to try again, and no save.
    await openTab(page, 'Preferences');
    const tryAgain = page.getByRole('button', { name: 'Try again' });
    await tryAgain.click();
    assert.equal(await alertText(page), 'Your preferences could not be loaded: cannot reach the backendTry again');
    assert.equal(await page.getByRole('button', { name: /Save Preferences|Loading preferences/ }).count(), 0);
    await shot(page, 'failures-preferences-not-loaded.png');
    await backendTo('start');
    await tryAgain.click();
    const save = page.getByRole('button', { name: 'Save Preferences' });
    await save.waitFor({ timeout: 60_000 });
    assert.ok(await save.isEnabled());

    // A refresh of the history with the backend gone keeps the list.
    await openTab(page, 'Interaction History', 'History');
    const details = page.getByRole('button', { name: /View Details/ });
    await details.nth(interactions - 1).waitFor({ timeout: 60_000 });
    await backendTo('stop');
    await page.getByRole('button', { name: 'Refresh' }).click();
    await page.getByText('Could not load the interaction history: cannot reach the backend').waitFor({ timeout: 60_000 });
    assert.equal(await details.count(), interactions);
    assert.equal(await page.getByText('No interactions found').count(), 0);
    await shot(page, 'failures-history-refresh-backend-stopped.png');
    await backendTo('start');
  } finally {
    await browser.close();
  }
});
