// Bootstrap notices, announcements, updates and the dialog's keyboard behaviour, against the scripted bridge.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { tempDir, startUihost, launchBrowser } = require('./support/harness');
const { BASE_TABLE, installFake, signedIn } = require('./support/fake_bridge');
const { waitForToast, waitForDialog, dialogOpen, dialogButtons, calls, waitForCall } = require('./support/page_helpers');

let browser;
let host;
before(async () => {
  browser = await launchBrowser();
  host = await startUihost(tempDir('kv-ui-home-'));
});
after(async () => {
  await browser.close();
  await host.stop();
});

const bootstrap = (fields) => ({ data: { ...BASE_TABLE.bootstrap.data, ...fields } });
const ANNOUNCEMENTS = [
  { id: 3, title: '春节<活动>', content: '全场八折\n仅限三天', force_display: false },
  { id: 4, title: '线路调整', content: '东京节点迁移', force_display: false },
];
// 2026-03-01 18:00 Beijing time; 6 hours later it is the next Beijing day.
const SAME_DAY = new Date('2026-03-01T10:00:00Z');
const NEXT_DAY = new Date('2026-03-01T16:00:00Z');

async function withContext(body) {
  const context = await browser.newContext();
  try {
    await body(context);
  } finally {
    await context.close();
  }
}

// Opens a signed-in page in `context` with its own table, at a fixed time when given.
async function load(context, overrides, now) {
  const page = await context.newPage();
  if (now) await page.clock.setFixedTime(now);
  await page.addInitScript(installFake, { ...BASE_TABLE, appInfo: signedIn(), ...overrides });
  await page.goto(host.url);
  await page.waitForSelector('#main:not([hidden])');
  await waitForCall(page, 'checkUpdate');
  return page;
}

async function closeViaButton(page, text) {
  await page.click('#dlgButtons button:has-text("' + text + '")');
  await page.waitForFunction(() => document.getElementById('dlgLayer').hidden);
}

test('announcements show once per Beijing day and again when they change', async (t) => {
  await withContext(async (context) => {
    await t.test('first load shows the dialog and the banners', async () => {
      const page = await load(context, { bootstrap: bootstrap({ announcements: ANNOUNCEMENTS }) }, SAME_DAY);
      await waitForDialog(page, '系统公告');
      assert.equal(await page.innerText('#dlgBody'), '【春节<活动>】\n全场八折\n仅限三天\n\n【线路调整】\n东京节点迁移');
      assert.deepEqual(await dialogButtons(page), ['今天不再提示', '我知道了']);
      assert.deepEqual(await page.$$eval('.banner.anno b', (b) => b.map((x) => x.textContent)), ['📢 春节<活动>', '📢 线路调整']);
      await closeViaButton(page, '我知道了');
      assert.equal(await page.evaluate(() => localStorage.getItem('kv_anno_3:春节<活动>|4:线路调整_2026-03-01')), '1');
      await page.close();
    });
    await t.test('the same day it stays quiet but the banners remain', async () => {
      const page = await load(context, { bootstrap: bootstrap({ announcements: ANNOUNCEMENTS }) }, SAME_DAY);
      await page.waitForSelector('.banner.anno');
      assert.equal(await dialogOpen(page), false);
      await page.close();
    });
    await t.test('a changed title shows it again the same day', async () => {
      const changed = [ANNOUNCEMENTS[0], { ...ANNOUNCEMENTS[1], title: '线路调整（更新）' }];
      const page = await load(context, { bootstrap: bootstrap({ announcements: changed }) }, SAME_DAY);
      await waitForDialog(page, '系统公告');
      await page.close();
    });
    await t.test('the next Beijing day shows it again', async () => {
      const page = await load(context, { bootstrap: bootstrap({ announcements: ANNOUNCEMENTS }) }, NEXT_DAY);
      await waitForDialog(page, '系统公告');
      await closeViaButton(page, '今天不再提示');
      assert.equal(await page.evaluate(() => localStorage.getItem('kv_anno_3:春节<活动>|4:线路调整_2026-03-02')), '1');
      await page.close();
    });
  });
});

test('a forced announcement closes only by its buttons; later dialogs close normally', async () => {
  await withContext(async (context) => {
    const forced = [{ ...ANNOUNCEMENTS[0], force_display: true }];
    const page = await load(context, { bootstrap: bootstrap({ announcements: forced }) }, SAME_DAY);
    await waitForDialog(page, '系统公告');
    await page.keyboard.press('Escape');
    await page.mouse.click(10, 10);
    assert.equal(await dialogOpen(page), true);
    await closeViaButton(page, '我知道了');

    await page.click('.nav[data-page="me"]');
    await page.click('#btnDisclaimer');
    await waitForDialog(page, '免责声明');
    await page.mouse.click(10, 10);
    assert.equal(await dialogOpen(page), false);
  });
});

test('maintenance is shown before the announcements', async () => {
  await withContext(async (context) => {
    const page = await load(context, {
      bootstrap: bootstrap({ maintenance: { enabled: true, mode: 'soft', title: '今晚 23:00 维护', content: '预计 30 分钟', until: '' }, announcements: ANNOUNCEMENTS }),
    }, SAME_DAY);
    await waitForDialog(page, '系统维护中');
    assert.equal(await page.innerText('#dlgBody'), '今晚 23:00 维护\n预计 30 分钟');
    assert.deepEqual(await dialogButtons(page), ['知道了']);
    await page.click('#dlgButtons button');
    await waitForDialog(page, '系统公告');
  });
});

const UPDATE = { version_name: '2.2.0', version_code: 70, download_url: '/d', file_size: 52428800, sha256: 'ab', release_notes: '', mandatory: false, minimum_version_code: 0 };

test('a mandatory update opens its dialog at once and offers no ignore button', async () => {
  await withContext(async (context) => {
    const page = await load(context, { checkUpdate: { data: { available: true, info: { ...UPDATE, mandatory: true } } } });
    await waitForDialog(page, '发现新版本 v2.2.0');
    assert.deepEqual(await dialogButtons(page), ['稍后再说', '立即更新']);
    assert.equal(await page.innerText('#dlgBody'), '本次更新包含体验优化\n\n安装包，约 50.0 MB');
    await closeViaButton(page, '稍后再说');
    assert.equal(await page.textContent('.banner.update b'), '发现新版本 v2.2.0');
  });
});

test('an optional update waits in its banner and can be ignored', async () => {
  await withContext(async (context) => {
    const page = await load(context, {
      checkUpdate: { data: { available: true, info: { ...UPDATE, release_notes: '修复<若干>问题', file_size: 0 } } },
      ignoreVersion: { data: {} },
    });
    await page.waitForSelector('.banner.update');
    assert.equal(await dialogOpen(page), false);
    await page.click('.banner.update');
    await waitForDialog(page, '发现新版本 v2.2.0');
    assert.equal(await page.innerText('#dlgBody'), '修复<若干>问题\n\n安装包');
    await closeViaButton(page, '忽略此版本');
    await waitForToast(page, '已忽略该版本');
    assert.deepEqual(await calls(page, 'ignoreVersion'), [{ version_code: 70 }]);
  });
});

test('the download view follows the update state until it fails', async () => {
  await withContext(async (context) => {
    const running = { running: true, done: false, failed: false, downloaded: 0, total: 0, downloaded_text: '', total_text: '' };
    const page = await load(context, {
      checkUpdate: { data: { available: true, info: { ...UPDATE, mandatory: true } } },
      startUpdate: { data: { ...running, percent: 0, message: '开始下载' } },
      updateStatus: [
        { data: { ...running, percent: 40, message: '已下载 40%' } },
        { data: { ...running, running: false, failed: true, percent: 40, message: '校验失败' } },
      ],
    });
    await waitForDialog(page, '发现新版本 v2.2.0');
    await page.click('#dlgButtons button:has-text("立即更新")');
    await waitForDialog(page, '正在下载更新');
    await page.waitForFunction(() => document.getElementById('dlgBody').textContent === '更新失败：校验失败');
    assert.deepEqual(await dialogButtons(page), ['关闭']);
    assert.equal((await calls(page, 'updateStatus')).length, 2);
  });
});

test('a download that cannot start closes its view and says why', async () => {
  await withContext(async (context) => {
    const page = await load(context, {
      checkUpdate: { data: { available: true, info: { ...UPDATE, mandatory: true } } },
      startUpdate: { error: '当前已是最新版本' },
    });
    await waitForDialog(page, '发现新版本 v2.2.0');
    await page.click('#dlgButtons button:has-text("立即更新")');
    await waitForToast(page, '当前已是最新版本');
    await page.waitForFunction(() => document.getElementById('dlgLayer').hidden);
    assert.deepEqual(await calls(page, 'updateStatus'), []);
  });
});

test('dialogs take the focus, answer Escape and give the focus back', async () => {
  await withContext(async (context) => {
    const page = await load(context, { logs: { data: { lines: Array.from({ length: 100 }, (_, i) => 'line ' + i) } } });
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
