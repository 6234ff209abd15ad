// What the console's sign-in and dashboard scripts share: a page of the
// console (inside the shell or not), its console lines and requests, and the
// few steps every case takes.

import { addShellBridge, launch, screenshotPath } from './browser.mjs';

export const TOKEN_KEYS = ['velnoraAuthToken', 'velnoraClientAuthToken', 'velnoraCloudJWT'];

// A fresh browser on the console's sign-in screen. `inside` adds the shell's
// global object; `cloud` is the cloud address it carries.
export async function openConsole({ inside = true, cloud = '' } = {}) {
  const browser = await launch();
  if (inside) await addShellBridge(browser.context, cloud);
  const page = await browser.context.newPage();
  const lines = [];
  page.on('console', (m) => lines.push(`${m.type()}: ${m.text()}`));
  const requests = [];
  page.on('request', (r) => requests.push({ method: r.method(), url: r.url(), auth: r.headers()['authorization'] ?? '' }));
  await page.goto(process.env.CONSOLE_URL);
  await page.getByPlaceholder('Enter username').waitFor();
  return { browser, page, lines, requests };
}

export async function typeCredentials(page, username, password) {
  await page.getByPlaceholder('Enter username').fill(username);
  await page.getByPlaceholder('Enter password').fill(password);
}

export async function signIn(page, username, password) {
  await typeCredentials(page, username, password);
  await page.getByPlaceholder('Enter password').press('Enter');
}

export async function waitForDashboard(page) {
  await page.getByRole('heading', { level: 1, name: 'Dashboard' }).waitFor({ timeout: 120_000 });
}

export async function stored(page) {
  return page.evaluate((keys) => Object.fromEntries(keys.map((k) => [k, localStorage.getItem(k)])), TOKEN_KEYS);
}

// The views scroll inside the frame's main area, not the page, so a
// full-page picture would stop at the window's height: the window grows by
// what the main area hides for the picture, then returns to its size.
export async function shot(page, name) {
  const size = page.viewportSize();
  const hidden = await page.evaluate(() => {
    const main = document.querySelector('main');
    return main ? Math.max(0, main.scrollHeight - main.clientHeight) : 0;
  });
  await page.setViewportSize({ width: size.width, height: Math.min(size.height + hidden, 4_000) });
  try {
    await page.screenshot({ path: screenshotPath(name) });
  } finally {
    await page.setViewportSize(size);
  }
}

// An account made through the open account route, as the sign-in screen tells.
export async function createLocalUser(username, password) {
  const res = await fetch(`${process.env.BACKEND_URL}/api/users`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, email: `${username}@example.test`, password }),
  });
  if (res.status !== 201) throw new Error(`POST /api/users: ${res.status} ${await res.text()}`);
  return res.json();
}

// Waits until `condition` holds, polling; a loaded machine gets ample time.
export async function eventually(condition, what, limitMs = 60_000) {
  const until = Date.now() + limitMs;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export const UNREACHABLE = (base) =>
  `Cannot reach the local service at ${base}. It may still be starting; sign in again in a moment.`;
