// The Models tab against the real backend: a local model registered through
// the API, whose id holds "/" and ":", is listed and deleted through the
// console (the id travels as one encoded path segment).

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { eventually, openConsole, shot, signIn, waitForDashboard } from './console_session.mjs';

const user = process.env.PREPARED_USER;
const password = process.env.PREPARED_PASSWORD;
const MODEL_ID = 'hf.co/velnora-test/road-llama:Q4_K_M';

async function localModels(method = 'GET', body = undefined) {
  const res = await fetch(`${process.env.BACKEND_URL}/api/users/${user}/local-models`, {
    method,
    headers: { Authorization: `Bearer ${process.env.ROUTER_KEY}`, 'Content-Type': 'application/json' },
    body: body && JSON.stringify(body),
  });
  assert.ok(res.ok, `${method} local-models: ${res.status}`);
  return res.json();
}

const listedIds = (reply) => JSON.stringify(reply).includes(MODEL_ID);

test('a local model with "/" and ":" in its id is listed and deleted', async () => {
  await localModels('POST', { model_id: MODEL_ID, provider: 'ollama', model_name: 'Road Llama', endpoint: 'http://127.0.0.1:9/' });
  const { browser, page } = await openConsole();
  try {
    await signIn(page, user, password);
    await waitForDashboard(page);
    await page.getByRole('button', { name: 'Models', exact: true }).click();
    await page.getByText('Configured Local Models').waitFor({ timeout: 60_000 });
    await page.getByText(MODEL_ID, { exact: true }).waitFor({ timeout: 60_000 });
    await shot(page, 'models-local-listed.png');
    await page.getByRole('button', { name: `Delete ${MODEL_ID}`, exact: true }).click();
    await page.getByText(MODEL_ID, { exact: true }).waitFor({ state: 'detached', timeout: 60_000 });
    await eventually(async () => !listedIds(await localModels()), 'the model gone from the backend');
  } finally {
    await browser.close();
  }
});
