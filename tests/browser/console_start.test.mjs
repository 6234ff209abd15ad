// The console's start from the embedded table: inside the shell (with the
// bridge) the start-up provider list request goes to the port in the backend's
// port file; outside it the page keeps http://localhost:4242.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { addShellBridge, launch, screenshotPath } from './browser.mjs';

const consoleUrl = process.env.CONSOLE_URL;
const backendPort = process.env.BACKEND_PORT;

async function startUpRequest(inside, screenshot) {
  const browser = await launch();
  try {
    if (inside) await addShellBridge(browser.context);
    const page = await browser.context.newPage();
    const lines = [];
    page.on('console', (m) => lines.push(m.text()));
    const request = page.waitForRequest((r) => r.url().endsWith('/api/models/providers'), { timeout: 60000 });
    const started = Date.now();
    await page.goto(consoleUrl);
    const asked = await request;
    const paint = await page.evaluate(() => {
      const p = performance.getEntriesByName('first-contentful-paint')[0];
      return p ? p.startTime : null;
    });
    let status = null;
    if (inside) status = (await asked.response())?.status() ?? null;
    await page.screenshot({ path: screenshotPath(screenshot) });
    return { url: asked.url(), status, lines, paint, loadMs: Date.now() - started };
  } finally {
    await browser.close();
  }
}

test('inside the shell the start-up request goes to the port file\'s port', async () => {
  const r = await startUpRequest(true, 'browser-console-inside.png');
  assert.equal(r.url, `http://127.0.0.1:${backendPort}/api/models/providers`);
  assert.equal(r.status, 200);
  assert.ok(r.lines.some((l) => l.startsWith('[Frontend] Local API initialized: ')), r.lines.join('\n'));
  console.log(`first contentful paint: ${r.paint} ms`);
});

test('outside the shell the page keeps port 4242 on localhost', async () => {
  const r = await startUpRequest(false, 'browser-console-outside.png');
  assert.equal(r.url, 'http://localhost:4242/api/models/providers');
  assert.ok(r.lines.some((l) => l.startsWith('[Frontend] Local API initialized: ')), r.lines.join('\n'));
});
