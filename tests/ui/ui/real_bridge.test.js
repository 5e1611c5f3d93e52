// The page against the real bridge through kv_uihost: the flows whose commands the client has.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { tempDir, seedStore, startUihost, launchBrowser, screenshot } = require('./support/harness');

const SIGNED_IN_STORE = {
  access_token: 'token-for-ui-tests',
  username: 'alice',
  route_mode: 1,
  route_processes: ['chrome.exe', 'steam.exe'],
  upload_bytes: 2048,
  download_bytes: 3145728,
};

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function withHost(store, body) {
  const home = tempDir('kv-ui-home-');
  if (store) seedStore(home, store);
  const host = await startUihost(home);
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(host.url);
    await page.waitForSelector('html[data-bridge="ready"]');
    await body(page, host);
  } finally {
    await context.close();
    await host.stop();
  }
}

async function storedRules(host) {
  const reply = await host.call('getRules');
  assert.equal(reply.body.ok, true);
  return reply.body.data;
}

test('the host serves the page and takes calls only with the run token', async () => {
  const host = await startUihost(tempDir('kv-ui-home-'));
  try {
    const page = await fetch(host.url);
    assert.equal(page.status, 200);
    assert.match(await page.text(), /<title>Kelvora节点VPN<\/title>/);
    assert.equal((await fetch(host.origin + '/')).status, 403);
    assert.equal((await fetch(host.origin + '/?token=' + 'f'.repeat(host.token.length))).status, 403);

    assert.equal((await host.call('appInfo', {}, 'wrong')).status, 403);
    assert.equal((await host.call('appInfo', {}, '')).status, 403);
    const bad = await fetch(host.origin + '/call', { method: 'POST', headers: { 'X-Uihost-Token': host.token }, body: 'not json' });
    assert.equal(bad.status, 400);

    const unknown = await host.call('foo');
    assert.deepEqual(unknown.body, { ok: false, error: '未知操作：foo' });
  } finally {
    await host.stop();
  }
});

test('a fresh data folder shows the sign-in screen', async () => {
  await withHost(null, async (page) => {
    assert.equal(await page.isVisible('#login'), true);
    assert.equal(await page.isVisible('#main'), false);
    assert.equal(await page.title(), 'Kelvora节点VPN');
    await screenshot(page, 'sign-in');
  });
});

test('a stored sign-in enters the main view with the texts appInfo gives', async () => {
  await withHost(SIGNED_IN_STORE, async (page) => {
    await page.waitForSelector('#main:not([hidden])');
    assert.equal(await page.textContent('#sideVersion'), 'v2.1.7');
    assert.equal(await page.textContent('#sideUser'), 'alice');
    assert.equal(await page.textContent('#aboutLine'), 'Kelvora节点VPN v2.1.7 · 核心 Xray 26.3.27');
  });
});

test('the rules page reads, switches and saves through the bridge', async () => {
  await withHost(SIGNED_IN_STORE, async (page, host) => {
    await page.waitForSelector('#main:not([hidden])');
    await page.click('.nav[data-page="rules"]');
    await page.waitForSelector('#procList input');
    assert.equal(await page.getAttribute('.card[data-mode="1"]', 'aria-pressed'), 'true');
    assert.deepEqual(await page.$$eval('#procList input', (boxes) => boxes.map((b) => [b.value, b.checked])),
      [['chrome.exe', true], ['steam.exe', true]]);
    assert.equal(await page.isVisible('#progBox'), true);
    await screenshot(page, 'rules');

    await page.click('.card[data-mode="0"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent === '规则已切换');
    assert.equal(await page.isVisible('#progBox'), false);
    assert.deepEqual(await storedRules(host), { mode: 0, processes: ['chrome.exe', 'steam.exe'] });

    await page.click('.card[data-mode="2"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent === '规则已切换');
    await page.uncheck('#procList input[value="chrome.exe"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent === '规则已保存');
    assert.deepEqual(await storedRules(host), { mode: 2, processes: ['steam.exe'] });

    await page.uncheck('#procList input[value="steam.exe"]');
    await page.waitForFunction(async () => {
      const reply = JSON.parse(await window.nativeCall('getRules', '{}'));
      return reply.data.processes === null;
    });

    // What was saved is what a fresh page load shows.
    await page.reload();
    await page.waitForSelector('#main:not([hidden])');
    await page.click('.nav[data-page="rules"]');
    await page.waitForSelector('#procList .placeholder');
    assert.equal(await page.getAttribute('.card[data-mode="2"]', 'aria-pressed'), 'true');
    assert.equal(await page.textContent('#procList'), '还没有选择程序，点「刷新列表」挑一个');
  });
});

test('quit through the host ends it after the reply', async () => {
  const host = await startUihost(tempDir('kv-ui-home-'));
  const reply = await host.call('quit');
  assert.deepEqual(reply.body, { ok: true, data: {} });
  assert.equal(await host.exited, 0);
});
