// The development host itself: the page it serves, the run token guarding its calls, a
// stored sign-in reaching the page, and "quit" ending it.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { tempDir, seedStore, startUihost, useBrowser, withContext } = require('./support/harness');

const SIGNED_IN_STORE = {
  access_token: 'token-for-ui-tests',
  username: 'alice',
  route_mode: 1,
  route_processes: ['chrome.exe', 'steam.exe'],
  upload_bytes: 2048,
  download_bytes: 3145728,
};

const browser = useBrowser();

async function withHost(store, body) {
  const home = tempDir('kv-ui-home-');
  if (store) seedStore(home, store);
  const host = await startUihost(home);
  try {
    await withContext(browser, async (context) => {
      const page = await context.newPage();
      await page.goto(host.url);
      await page.waitForSelector('html[data-bridge="ready"]');
      await body(page, host);
    });
  } finally {
    await host.stop();
  }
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
    // The built-in page names the system this build is for.
    assert.equal(await page.textContent('#loginSub'), 'Linux 客户端 · 与手机端账号数据同步');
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

test('quit through the host ends it after the reply', async () => {
  const host = await startUihost(tempDir('kv-ui-home-'));
  const reply = await host.call('quit');
  assert.deepEqual(reply.body, { ok: true, data: {} });
  assert.equal(await host.exited, 0);
});
