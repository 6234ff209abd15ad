// What every browser script shares: Debian's chromium through playwright-core
// (from the console's own node_modules) with a fresh profile, and the shell's
// bridge script as an init script whose shell.open only records.

import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const require = createRequire(path.join(process.env.FRONTEND_DIR, 'package.json'));
const { chromium } = require('playwright-core');

const FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const BROWSER = { executablePath: '/usr/bin/chromium', headless: true, args: FLAGS };
const PAGES = {
  viewport: { width: 1280, height: 800 },
  // Charts then draw at once, so a picture shows them finished.
  reducedMotion: 'reduce',
};

// A browser context with its own profile; close() removes the profile.
export async function launch() {
  const profile = mkdtempSync(path.join(tmpdir(), 'velnora-chromium-'));
  const context = await chromium.launchPersistentContext(profile, { ...BROWSER, ...PAGES });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// One browser for a script whose cases each need a fresh start but not a
// fresh browser: every context it opens has its own storage and cookies, and
// costs a fraction of a browser's start.
export async function launchShared() {
  const browser = await chromium.launch(BROWSER);
  return {
    newContext: () => browser.newContext(PAGES),
    close: () => browser.close(),
  };
}

// Makes the page count itself inside the shell: the shell's own bridge script,
// with the script-message handler replaced by a recorder of opened addresses
// (window.__openedByShell).
export async function addShellBridge(context, cloudBaseUrl = '') {
  const bridge = readFileSync(process.env.BRIDGE_SCRIPT, 'utf8')
    .replace("/*CLOUD_BASE_URL*/ ''", JSON.stringify(cloudBaseUrl));
  // The shell serves its own origin velnora://localhost; here the console
  // server stands in for it, so the page's requests there go to this origin.
  const recorder = `
    window.__openedByShell = [];
    window.webkit = { messageHandlers: { velnoraShell: { postMessage: (url) => window.__openedByShell.push(url) } } };
    (() => {
      const shellOrigin = 'velnora://localhost';
      const pageFetch = window.fetch.bind(window);
      window.fetch = (input, init) => {
        const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
        if (url.startsWith(shellOrigin + '/')) return pageFetch(location.origin + url.slice(shellOrigin.length), init);
        return pageFetch(input, init);
      };
    })();
  `;
  await context.addInitScript({ content: recorder + bridge });
}

export function screenshotPath(name) {
  return path.join(process.env.SCREENSHOT_DIR, name);
}
