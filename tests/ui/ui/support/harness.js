// Shared pieces of the browser tests: the development host, the browser and artifacts.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const { chromium } = require(path.join(process.env.UI_NODE_MODULES, 'playwright-core'));
const { recordToasts } = require('./page_helpers');

const CHROMIUM = process.env.UI_CHROMIUM || '/usr/bin/chromium';
const UIHOST = process.env.KV_UIHOST;
const ARTIFACTS = process.env.UI_ARTIFACTS || path.join(os.tmpdir(), 'kv-ui-artifacts');
// The window's size, so screenshots show what a user sees.
const VIEWPORT = { width: 1020, height: 720 };
const READY_TIMEOUT_MS = 20000;
const BROWSER_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const madeDirs = [];
process.on('exit', () => {
  for (const dir of madeDirs) fs.rmSync(dir, { recursive: true, force: true });
});

// Removed when the test process ends.
function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  madeDirs.push(dir);
  return dir;
}

// A store file as the client writes it; the access token in plain text is taken as it stands.
function seedStore(home, fields) {
  const dir = path.join(home, 'KelvoraVPN');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'config.json'), JSON.stringify(fields, null, 2));
}

// Starts kv_uihost with its data folder under `home`; resolves once it printed READY.
function startUihost(home, { args = [], env = {} } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(UIHOST, args, { env: { ...process.env, ...env, XDG_CONFIG_HOME: home }, stdio: ['ignore', 'pipe', 'inherit'] });
    const timer = setTimeout(() => { child.kill(); reject(new Error('uihost printed no READY line')); }, READY_TIMEOUT_MS);
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error('uihost exited early with ' + code)));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const match = /^READY (\S+)$/.exec(line);
      if (!match) return;
      clearTimeout(timer);
      const url = new URL(match[1]);
      const host = {
        url: match[1],
        home,
        origin: url.origin,
        token: url.searchParams.get('token'),
        child,
        exited: new Promise((done) => child.on('exit', (code) => done(code))),
        // Drives the real bridge directly, the way scripts do.
        async call(method, args, token = host.token) {
          const response = await fetch(host.origin + '/call', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', 'X-Uihost-Token': token },
            body: JSON.stringify({ method, args: args || {} }),
          });
          return { status: response.status, body: response.status === 200 ? await response.json() : await response.text() };
        },
        stop() {
          if (child.exitCode === null) child.kill('SIGTERM');
          return host.exited;
        },
      };
      resolve(host);
    });
  });
}

// Playwright gives every launch a fresh --user-data-dir; each test takes a new context,
// so local storage and init scripts never carry over between tests.
async function launchBrowser() {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: BROWSER_ARGS });
  return {
    browser,
    async newContext() {
      const context = await browser.newContext({ viewport: VIEWPORT, locale: 'zh-CN' });
      await context.addInitScript(recordToasts);
      return context;
    },
    close: () => browser.close(),
  };
}

// The browser of a test file: launched before its first test, closed after its last.
// `context()` opens a fresh browser context that the caller closes.
function useBrowser() {
  const { before, after } = require('node:test');
  let launched = null;
  before(async () => { launched = await launchBrowser(); });
  after(async () => { if (launched) await launched.close(); });
  return { newContext: () => launched.newContext() };
}

// Runs `body(context)` in a fresh context of `browser`, closed afterwards whatever happens.
async function withContext(browser, body) {
  const context = await browser.newContext();
  try {
    return await body(context);
  } finally {
    await context.close();
  }
}

async function screenshot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name + '.png');
  await page.screenshot({ path: file });
  return file;
}

module.exports = { tempDir, seedStore, startUihost, launchBrowser, useBrowser, withContext, screenshot, VIEWPORT };
