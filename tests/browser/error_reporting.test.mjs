// Error reporting in the browser, against the real backend found through the
// port file (never port 4242, which the C++ side holds): the request watch,
// forwarding with and without the cloud account, the reporter panel, and a
// backend that stops and comes back. The tests run in order: the first ones
// need the user's cloud key not yet synced.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { addShellBridge, launchShared, screenshotPath } from './browser.mjs';

const consoleUrl = process.env.CONSOLE_URL;
const backend = `http://127.0.0.1:${process.env.BACKEND_PORT}`;
const cloudUrl = process.env.CLOUD_URL;
const control = process.env.CONTROL_URL;
const username = process.env.USER_NAME;
const password = process.env.USER_PASSWORD;
const forwardUrl = `${backend}/api/v1/logs/forward`;

// Every console line of every page, and every secret the pages held.
const consoleLines = [];
const secrets = new Set([password]);

async function waitUntil(what, check, limitMs = 60_000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Each case starts from a fresh context (empty storage) of one browser.
let browser;
before(async () => {
  browser = await launchShared();
});
after(() => browser.close());

// A signed-in console inside the shell, its collector running and its request
// watch loaded.
async function signedIn({ withCloud = false } = {}) {
  const context = await browser.newContext();
  await addShellBridge(context, withCloud ? cloudUrl : '');
  const page = await context.newPage();
  page.on('console', (m) => consoleLines.push(m.text()));
  await page.clock.install();
  await page.goto(consoleUrl);
  await page.getByPlaceholder('Enter username').fill(username);
  await page.getByPlaceholder('Enter password').fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.waitForFunction(() => typeof window.__uninstallFetchInterceptor === 'function', null, { timeout: 60_000 });
  return {
    page,
    async close() {
      const held = await page.evaluate(() => [localStorage.getItem('velnoraClientAuthToken'), localStorage.getItem('velnoraCloudJWT')]);
      for (const s of held) if (s) secrets.add(s);
      await context.close();
    },
  };
}

const buffered = (page) => page.evaluate(() => window.LogCollector.getBuffer().map((r) => r.error_message));

// The forward post of one message and the backend's reply to it.
async function forwarded(page, message, raise) {
  const request = page.waitForRequest(
    (r) => r.url() === forwardUrl && r.method() === 'POST' && r.postDataJSON()?.error_message === message,
    { timeout: 60_000 },
  );
  await raise();
  const req = await request;
  const res = await req.response();
  return { body: req.postDataJSON(), headers: await req.allHeaders(), status: res.status(), reply: await res.json() };
}

async function openPanel(page) {
  await page.locator('#user-button').click();
  const dialog = page.getByRole('dialog', { name: 'Account Settings' });
  await dialog.getByRole('heading', { name: 'Error Log Reporter' }).waitFor();
  return dialog;
}

test('request watch: an unknown /api path is reported and posted to the backend discovery found', async () => {
  const { page, close } = await signedIn();
  try {
    const address = `${backend}/api/no-such-route`;
    const message = `GET ${address}: Not found`;
    const sent = await forwarded(page, message, () => page.evaluate((a) => fetch(a).then((r) => r.status), address));
    assert.deepEqual(
      [sent.body.severity, sent.body.service_name, sent.body.request_path, sent.body.status_code],
      ['error', 'marvetide-frontend', address, 404],
    );
    assert.equal(sent.status, 200);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('marvetide_error_log')));
    assert.ok(stored.some((r) => r.error_message === message && r.severity === 'error'), JSON.stringify(stored));
    await openPanel(page);
    await page.screenshot({ path: screenshotPath('browser-errors-request-watch.png') });
  } finally {
    await close();
  }
});

test('forwarding: without a cloud key the backend drops the record, and it stays as not sent', async () => {
  const { page, close } = await signedIn();
  try {
    const message = 'reported without any cloud account';
    const sent = await forwarded(page, message, () => page.evaluate((m) => window.LogError(new Error(m)), message));
    assert.equal(sent.headers['x-cloud-jwt'], undefined);
    assert.equal(sent.headers['x-cloud-password'], undefined);
    assert.equal(sent.status, 200);
    assert.equal(sent.reply.status, 'dropped');
    assert.ok((await buffered(page)).includes(message));
  } finally {
    await close();
  }
});

test('forwarding: signed in through the cloud, the first report syncs the cloud key', async () => {
  const { page, close } = await signedIn({ withCloud: true });
  try {
    for (const message of ['first report through the cloud', 'second report through the cloud']) {
      const sent = await forwarded(page, message, () => page.evaluate((m) => window.LogError(new Error(m)), message));
      assert.ok(sent.headers['x-cloud-jwt'], 'the cloud session token goes along');
      assert.equal(sent.headers['x-cloud-password'], password);
      assert.deepEqual([sent.status, sent.reply], [200, { status: 'forwarded' }]);
    }
  } finally {
    await close();
  }
});

test('panel: select, send two of three, the notice for 3 s, then Clear', async () => {
  const { page, close } = await signedIn();
  try {
    // Posts fail until the panel sends; the record left unsent keeps failing.
    // The others are taken as a backend with a cloud account would take them
    // (this one has none, and would drop them).
    let refused = () => true;
    const cors = {
      'Access-Control-Allow-Origin': new URL(consoleUrl).origin,
      'Access-Control-Allow-Headers': 'Authorization, Content-Type, X-Cloud-JWT, X-Cloud-Password',
      'Access-Control-Allow-Methods': 'POST',
    };
    await page.route(forwardUrl, (route) => {
      const request = route.request();
      if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
      return refused(request.postDataJSON()?.error_message)
        ? route.fulfill({ status: 503, body: 'down' })
        : route.fulfill({ status: 200, headers: cors, contentType: 'application/json', body: '{"status":"forwarded"}' });
    });
    await page.evaluate(() => window.LogCollector.clearBuffer());
    await page.evaluate(() => {
      window.LogError(new Error('first record raised by the test'));
      window.LogError('second record raised by the test', { severity: 'warning', request_path: '/models' });
      window.LogError(new Error('third record raised by the test'), { severity: 'panic', stack_trace: 'Error: third\n\nComponent Stack:\n    at View' });
    });
    await waitUntil('three buffered records', async () => (await buffered(page)).length === 3);
    const dialog = await openPanel(page);
    await dialog.getByText('(3)').waitFor();
    await dialog.getByRole('button', { name: 'Select All' }).click();
    await dialog.getByRole('button', { name: 'Deselect All' }).waitFor();
    await dialog.getByRole('button', { name: 'Send 3 errors to operations' }).waitFor();
    await page.screenshot({ path: screenshotPath('browser-errors-panel-all-selected.png') });
    await dialog.getByRole('button', { name: 'Deselect All' }).click();

    const boxes = dialog.getByRole('checkbox');
    await boxes.nth(0).check();
    await boxes.nth(2).check();
    const send = dialog.getByRole('button', { name: 'Send 2 errors to operations' });
    await send.waitFor();
    await page.clock.pauseAt(Date.now() + 1_000);
    refused = (message) => message === 'second record raised by the test';
    await send.click();
    const notice = dialog.getByText('2 errors sent to operations.');
    await notice.waitFor();
    await dialog.getByText('(1)').waitFor();
    await page.screenshot({ path: screenshotPath('browser-errors-panel-sent.png') });
    assert.deepEqual(await buffered(page), ['second record raised by the test']);
    assert.equal(await dialog.getByRole('checkbox').isChecked(), false);
    await page.clock.runFor(2_999);
    assert.equal(await notice.count(), 1);
    await page.clock.runFor(1);
    await notice.waitFor({ state: 'detached' });
    await page.clock.resume();

    await dialog.getByRole('button', { name: 'Clear' }).click();
    await dialog.getByText('(0)').waitFor();
    await dialog.getByText('No errors captured yet. Errors will appear here automatically.').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('marvetide_error_log')), null);
    await page.screenshot({ path: screenshotPath('browser-errors-panel-cleared.png') });
  } finally {
    await close();
  }
});

test('backend stopped: the record stays buffered, and the retry pass 1 s later sends it', async () => {
  const { page, close } = await signedIn();
  try {
    const message = 'reported while the backend is stopped';
    await page.clock.pauseAt(Date.now() + 1_000);
    assert.equal((await fetch(`${control}/backend/stop`, { method: 'POST' })).status, 200);
    await page.evaluate((m) => window.LogError(new Error(m)), message);
    // The refused post is itself reported (status 0), once.
    await waitUntil('the refused post', async () => (await buffered(page)).includes('Failed to fetch'));
    assert.ok((await buffered(page)).includes(message));
    await openPanel(page);
    await page.screenshot({ path: screenshotPath('browser-errors-backend-stopped.png') });

    assert.equal((await fetch(`${control}/backend/start`, { method: 'POST' })).status, 200);
    const delivered = page.waitForResponse((r) => r.url() === forwardUrl && r.request().postDataJSON()?.error_message === message, { timeout: 60_000 });
    await page.clock.runFor(999);
    assert.ok((await buffered(page)).includes(message));
    await page.clock.runFor(1);
    assert.equal((await delivered).status(), 200);
    await waitUntil('an empty buffer', async () => (await buffered(page)).length === 0);
    await page.clock.resume();
  } finally {
    await close();
  }
});

test('the console lines of every run hold no router key, cloud token or password', () => {
  assert.ok(secrets.size >= 3, 'the runs held a router key and a cloud token');
  const leaks = [...secrets].filter((secret) => consoleLines.some((line) => line.includes(secret)));
  assert.equal(leaks.length, 0, 'a console line holds a router key, cloud token or password');
});
