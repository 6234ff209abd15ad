// A client pointed at the service from the console: a Google key stored in
// the Models tab, the router key and the TypeScript and Python client code
// copied from the dashboard, and that code run with Node and Python against
// the real routing (the Google fake answers, with the key stored here).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { eventually, openConsole, shot, signIn, waitForDashboard } from './console_session.mjs';

const user = process.env.PREPARED_USER;
const password = process.env.PREPARED_PASSWORD;
const routerKey = process.env.ROUTER_KEY;
const googleKey = process.env.GOOGLE_KEY;

async function clipboard(page) {
  return page.evaluate(() => navigator.clipboard.readText());
}

// Runs the copied code as a file of its own with the given program.
async function runCode(code, fileName, program, args = []) {
  const dir = mkdtempSync(path.join(tmpdir(), 'velnora-client-'));
  try {
    const file = path.join(dir, fileName);
    writeFileSync(file, code);
    const { stdout } = await promisify(execFile)(program, [...args, file], { timeout: 300_000 });
    return stdout;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The code prints the whole reply object; Node would otherwise stop two
// levels down, above the answer's text.
const FULL_DEPTH = 'data:text/javascript,import util from "node:util"; util.inspect.defaultOptions.depth = null;';
const runWithNode = (code) => runCode(code, 'client.mjs', process.execPath, ['--import', FULL_DEPTH]);
const runWithPython = (code) => runCode(code, 'client.py', 'python3');

// Copies the client code of one language tab from the card.
async function copiedCode(page, tab) {
  await page.getByRole('tab', { name: tab }).click();
  await page.evaluate(() => navigator.clipboard.writeText(''));
  // Whatever the key box's button reads by now, the code's button comes last.
  await page.getByRole('button', { name: /^(Copy|Copied!)$/ }).last().click();
  await eventually(async () => (await clipboard(page)).includes('YOUR_API_KEY'), `the ${tab} client code on the clipboard`);
  return (await clipboard(page)).replaceAll('YOUR_API_KEY', routerKey);
}

function totalRequests(page) {
  // The innermost card holding the label is the stat card itself.
  return page.locator('div.rounded-xl', { has: page.getByText('Total Requests', { exact: true }) }).last().locator('div.text-2xl');
}

test('a stored Google key, the copied router key and client code answer a chat end to end', async () => {
  const { browser, page } = await openConsole();
  try {
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(process.env.CONSOLE_URL).origin });
    await signIn(page, user, password);
    await waitForDashboard(page);

    await page.getByRole('button', { name: 'Models', exact: true }).click();
    await page.getByText('No API keys saved.').waitFor({ timeout: 60_000 });
    const providers = page.locator('section', { has: page.getByRole('heading', { name: 'Model Providers' }) });
    await providers.getByLabel('Provider', { exact: true }).selectOption('google');
    await providers.getByLabel('API key', { exact: true }).fill(googleKey);
    await providers.getByRole('button', { name: 'Save Key' }).click();
    const row = providers.getByRole('button', { name: /Google.*Stored/ });
    await row.waitFor({ timeout: 60_000 });
    await row.click();
    await page.getByText(/^\d+ models available:$/).waitFor({ timeout: 60_000 });
    await shot(page, 'client-api-provider-models.png');

    await page.getByRole('button', { name: 'Dashboard', exact: true }).click();
    await waitForDashboard(page);
    const copyButtons = page.getByRole('button', { name: 'Copy', exact: true });
    await copyButtons.first().click();
    await page.getByRole('button', { name: 'Copied!' }).waitFor();
    assert.equal(await clipboard(page), routerKey);
    assert.ok(!(await page.getByTestId('router-key').innerText()).includes(routerKey));

    assert.match(await runWithNode(await copiedCode(page, 'TypeScript (fetch)')), /Hello from the fake/);
    // The Python code posts the body as JSON: sent as a form it would be refused.
    assert.match(await runWithPython(await copiedCode(page, 'Python')), /Hello from the fake/);
    await shot(page, 'client-api-card.png');

    await page.getByRole('button', { name: user }).click();
    await page.getByRole('button', { name: 'Logout' }).click();
    await signIn(page, user, password);
    await waitForDashboard(page);
    await eventually(async () => (await totalRequests(page).innerText()) === '2', '"Total Requests" reading 2');
    await page.getByRole('cell', { name: /^google\/|^gemini/ }).first().waitFor({ timeout: 60_000 });
    await shot(page, 'client-api-second-sign-in.png');
  } finally {
    await browser.close();
  }
});
