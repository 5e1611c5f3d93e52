// The update dialog and download view, and the dialog's keyboard behaviour, against the
// scripted bridge, which shows the download at any progress and fails it on cue; the
// focus checks need nothing from the client.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { signedIn, useFakeHost } = require('./support/fake_bridge');
const { waitForToast, waitForDialog, dialogOpen, dialogButtons, calls, waitForCall, closeDialogWith } = require('./support/page_helpers');

const withFake = useFakeHost();

// A signed-in page with its own table; resolves once the update check has run.
async function withSignedIn(overrides, body) {
  await withFake({ appInfo: signedIn(), ...overrides }, async (page) => {
    await page.waitForSelector('#main:not([hidden])');
    await waitForCall(page, 'checkUpdate');
    await body(page);
  });
}

const UPDATE = { version_name: '2.2.0', version_code: 70, download_url: '/d', file_size: 52428800, sha256: 'ab', release_notes: '', mandatory: false, minimum_version_code: 0 };

test('a mandatory update opens its dialog at once and offers no ignore button', async () => {
  await withSignedIn({ checkUpdate: { data: { available: true, info: { ...UPDATE, mandatory: true } } } }, async (page) => {
    await waitForDialog(page, '发现新版本 v2.2.0');
    assert.deepEqual(await dialogButtons(page), ['稍后再说', '立即更新']);
    assert.equal(await page.innerText('#dlgBody'), '本次更新包含体验优化\n\n安装包，约 50.0 MB');
    await closeDialogWith(page, '稍后再说');
    assert.equal(await page.textContent('.banner.update b'), '发现新版本 v2.2.0');
  });
});

test('an optional update waits in its banner and can be ignored', async () => {
  await withSignedIn({
    checkUpdate: { data: { available: true, info: { ...UPDATE, release_notes: '修复<若干>问题', file_size: 0 } } },
    ignoreVersion: { data: {} },
  }, async (page) => {
    await page.waitForSelector('.banner.update');
    assert.equal(await dialogOpen(page), false);
    await page.click('.banner.update');
    await waitForDialog(page, '发现新版本 v2.2.0');
    assert.equal(await page.innerText('#dlgBody'), '修复<若干>问题\n\n安装包');
    await closeDialogWith(page, '忽略此版本');
    await waitForToast(page, '已忽略该版本');
    assert.deepEqual(await calls(page, 'ignoreVersion'), [{ version_code: 70 }]);
  });
});

test('the download view follows the update state until it fails', async () => {
  const running = { running: true, done: false, failed: false, downloaded: 0, total: 0, downloaded_text: '', total_text: '' };
  await withSignedIn({
    checkUpdate: { data: { available: true, info: { ...UPDATE, mandatory: true } } },
    startUpdate: { data: { ...running, percent: 0, message: '开始下载' } },
    updateStatus: [
      { data: { ...running, percent: 40, message: '已下载 40%' } },
      { data: { ...running, running: false, failed: true, percent: 40, message: '校验失败' } },
    ],
  }, async (page) => {
    await waitForDialog(page, '发现新版本 v2.2.0');
    await page.click('#dlgButtons button:has-text("立即更新")');
    await waitForDialog(page, '正在下载更新');
    await page.waitForFunction(() => document.getElementById('dlgBody').textContent === '更新失败：校验失败');
    assert.deepEqual(await dialogButtons(page), ['关闭']);
    assert.equal((await calls(page, 'updateStatus')).length, 2);
  });
});

test('a download that cannot start closes its view and says why', async () => {
  await withSignedIn({
    checkUpdate: { data: { available: true, info: { ...UPDATE, mandatory: true } } },
    startUpdate: { error: '当前已是最新版本' },
  }, async (page) => {
    await waitForDialog(page, '发现新版本 v2.2.0');
    await page.click('#dlgButtons button:has-text("立即更新")');
    await waitForToast(page, '当前已是最新版本');
    await page.waitForFunction(() => document.getElementById('dlgLayer').hidden);
    assert.deepEqual(await calls(page, 'updateStatus'), []);
  });
});

test('dialogs take the focus, answer Escape and give the focus back', async () => {
  await withSignedIn({ logs: { data: { lines: Array.from({ length: 100 }, (_, i) => 'line ' + i) } } }, async (page) => {
    await page.click('.nav[data-page="me"]');
    await page.focus('#btnLogs');
    await page.keyboard.press('Enter');
    await waitForDialog(page, '运行日志');
    const body = await page.innerText('#dlgBody');
    assert.equal(body.split('\n').length, 80);
    assert.ok(body.startsWith('line 20\n'));
    assert.equal(await page.evaluate(() => document.activeElement.textContent), '关闭');
    await page.keyboard.press('Escape');
    assert.equal(await dialogOpen(page), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btnLogs');

    await page.click('#btnContact');
    await waitForToast(page, '暂未配置客服信息');
  });
});
