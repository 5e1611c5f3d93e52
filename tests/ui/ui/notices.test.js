// What the service tells a signed-in user, produced on the reference panel: announcements,
// maintenance, a lost sign-in, an offered update; and the rules the client keeps.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, withContext, screenshot } = require('./support/harness');
const { startRig } = require('./support/rig');
const { waitForToast, waitForDialog, dialogOpen, dialogButtons, mainShown, loginShown, closeDialogWith, openPage } =
  require('./support/page_helpers');

const browser = useBrowser();

// A client signed in as demo before the page opens, so the page enters the main view itself.
async function withSignedIn(setUp, body) {
  const rig = await startRig({ node: false });
  try {
    const login = await rig.client.call('login', { username: 'demo', password: 'demo1234' });
    assert.equal(login.body.ok, true, JSON.stringify(login.body));
    await setUp(rig.panel);
    await withContext(browser, async (context) => body(context, rig));
  } finally {
    await rig.stop();
  }
}

async function enter(context, rig, now) {
  const page = await openPage(context, rig.client, { now });
  await mainShown(page);
  return page;
}

const ANNOUNCEMENTS = [
  { id: 3, title: '春节<活动>', content: '全场八折\n仅限三天', force_display: false },
  { id: 4, title: '线路调整', content: '东京节点迁移', force_display: false },
];
// 2026-03-01 18:00 Beijing time; 6 hours later it is the next Beijing day.
const SAME_DAY = new Date('2026-03-01T10:00:00Z');
const NEXT_DAY = new Date('2026-03-01T16:00:00Z');
const announce = (panel, list) => panel.control('POST', '/announcements', { announcements: list });

test('announcements show once per Beijing day and again when they change', async (t) => {
  await withSignedIn((panel) => announce(panel, ANNOUNCEMENTS), async (context, rig) => {
    await t.test('first load shows the dialog and the banners', async () => {
      const page = await enter(context, rig, SAME_DAY);
      await waitForDialog(page, '系统公告');
      assert.equal(await page.innerText('#dlgBody'), '【春节<活动>】\n全场八折\n仅限三天\n\n【线路调整】\n东京节点迁移');
      assert.deepEqual(await dialogButtons(page), ['今天不再提示', '我知道了']);
      assert.deepEqual(await page.$$eval('.banner.anno b', (b) => b.map((x) => x.textContent)), ['📢 春节<活动>', '📢 线路调整']);
      await closeDialogWith(page, '我知道了');
      assert.equal(await page.evaluate(() => localStorage.getItem('kv_anno_3:春节<活动>|4:线路调整_2026-03-01')), '1');
      await page.close();
    });
    await t.test('the same day it stays quiet but the banners remain', async () => {
      const page = await enter(context, rig, SAME_DAY);
      await page.waitForSelector('.banner.anno');
      await page.waitForFunction(async () => JSON.parse(await window.nativeCall('bootstrap', '{}')).ok);
      assert.equal(await dialogOpen(page), false);
      await page.close();
    });
    await t.test('a changed title shows it again the same day', async () => {
      await announce(rig.panel, [ANNOUNCEMENTS[0], { ...ANNOUNCEMENTS[1], title: '线路调整（更新）' }]);
      const page = await enter(context, rig, SAME_DAY);
      await waitForDialog(page, '系统公告');
      await page.close();
      await announce(rig.panel, ANNOUNCEMENTS);
    });
    await t.test('the next Beijing day shows it again', async () => {
      const page = await enter(context, rig, NEXT_DAY);
      await waitForDialog(page, '系统公告');
      await closeDialogWith(page, '今天不再提示');
      assert.equal(await page.evaluate(() => localStorage.getItem('kv_anno_3:春节<活动>|4:线路调整_2026-03-02')), '1');
      await page.close();
    });
  });
});

test('a forced announcement closes only by its buttons; later dialogs close normally', async () => {
  await withSignedIn((panel) => announce(panel, [{ ...ANNOUNCEMENTS[0], force_display: true }]), async (context, rig) => {
    const page = await enter(context, rig, SAME_DAY);
    await waitForDialog(page, '系统公告');
    await page.keyboard.press('Escape');
    await page.mouse.click(10, 10);
    assert.equal(await dialogOpen(page), true);
    await closeDialogWith(page, '我知道了');

    await page.click('.nav[data-page="me"]');
    await page.click('#btnDisclaimer');
    await waitForDialog(page, '免责声明');
    await page.mouse.click(10, 10);
    assert.equal(await dialogOpen(page), false);
  });
});

// Every title the dialog shows, in order, kept in the page from its first script on.
function recordDialogTitles() {
  window.__dialogTitles = [];
  document.addEventListener('DOMContentLoaded', () => {
    const title = document.getElementById('dlgTitle');
    // Titles set within one task arrive in one batch: read each record, not the title now.
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) if (node.textContent) window.__dialogTitles.push(node.textContent);
      }
    }).observe(title, { childList: true });
  });
}

test('the maintenance notice is shown, and announcements replace it at once', async (t) => {
  const maintenance = (panel) =>
    panel.control('POST', '/maintenance', { enabled: true, mode: 'soft', title: '今晚 23:00 维护', content: '预计 30 分钟' });
  await t.test('alone', async () => {
    await withSignedIn(maintenance, async (context, rig) => {
      const page = await enter(context, rig, SAME_DAY);
      await waitForDialog(page, '系统维护中');
      assert.equal(await page.innerText('#dlgBody'), '今晚 23:00 维护\n预计 30 分钟');
      assert.deepEqual(await dialogButtons(page), ['知道了']);
    });
  });
  await t.test('with announcements', async () => {
    await withSignedIn(async (panel) => { await maintenance(panel); await announce(panel, ANNOUNCEMENTS); }, async (context, rig) => {
      await context.addInitScript(recordDialogTitles);
      const page = await enter(context, rig, SAME_DAY);
      await waitForDialog(page, '系统公告');
      assert.deepEqual(await page.evaluate(() => window.__dialogTitles), ['系统维护中', '系统公告']);
    });
  });
});

test('a sign-in ended by the service switches to the sign-in screen and says so once', async () => {
  await withSignedIn(async () => {}, async (context, rig) => {
    const page = await enter(context, rig);
    await rig.panel.control('POST', '/kick', { username: 'demo', as_kicked: true });
    // The next request with the credential meets the refusal; the status poll then reports it.
    await page.click('.nav[data-page="me"]');
    await waitForDialog(page, '需要重新登录');
    assert.equal(await page.isVisible('#login'), true);
    assert.equal(await page.isVisible('#main'), false);
    assert.equal(await page.innerText('#dlgBody'),
      '登录状态已失效，本机已自动退出登录。\n\n可能是账号在其它设备登录，或登录已过期。重新登录即可；如果不是您本人操作，请尽快修改密码。');
    await closeDialogWith(page, '重新登录');
    await page.waitForTimeout(2500);  // more than two poll periods: no second notice
    assert.equal(await dialogOpen(page), false);
    const reply = (await rig.client.call('status')).body.data;
    assert.equal(reply.kicked, undefined);
    assert.equal(reply.logged_in, false);

    await page.fill('#loginUser', 'demo');
    await page.fill('#loginPass', 'demo1234');
    await page.click('#loginBtn');
    await mainShown(page);
  });
});

test('a program mode keeps the hint to pick programs; the list holds programs, never kernel threads', async () => {
  await withSignedIn(async () => {}, async (context, rig) => {
    const page = await enter(context, rig);
    await page.click('.nav[data-page="rules"]');
    const hint = '还没有选择程序，点「刷新列表」挑一个';
    await page.waitForFunction((text) => document.getElementById('procList').textContent === text, hint);
    await page.click('.card[data-mode="1"]');
    await waitForToast(page, '规则已切换');
    assert.equal(await page.textContent('#procList'), hint, 'the list was not filled on its own');

    await page.click('#btnRefreshProcs');
    await page.waitForSelector('#procList input');
    const names = await page.$$eval('#procList input', (boxes) => boxes.map((b) => b.value));
    assert.ok(names.includes('kv_uihost'), 'the client itself is listed: ' + names.join(' '));
    // Kernel threads (kthreadd and its workers) exist on every Linux machine and run no program.
    const threads = names.filter((n) => /^(kthreadd|kworker\/|ksoftirqd\/|rcu_|migration\/|cpuhp\/|kauditd)/.test(n));
    assert.deepEqual(threads, []);
  });
});

test('the rules page saves modes and programs in the client', async () => {
  await withSignedIn(async () => {}, async (context, rig) => {
    await rig.client.call('setRules', { mode: 1, processes: ['chrome.exe', 'steam.exe'] });
    const page = await enter(context, rig);
    await page.click('.nav[data-page="rules"]');
    await page.waitForSelector('#procList input');
    assert.equal(await page.getAttribute('.card[data-mode="1"]', 'aria-pressed'), 'true');
    assert.deepEqual(await page.$$eval('#procList input', (boxes) => boxes.map((b) => [b.value, b.checked])),
      [['chrome.exe', true], ['steam.exe', true]]);
    await screenshot(page, 'rules');
    const stored = async () => (await rig.client.call('getRules')).body.data;

    await page.click('.card[data-mode="0"]');
    await waitForToast(page, '规则已切换');
    assert.equal(await page.isVisible('#progBox'), false);
    assert.deepEqual(await stored(), { mode: 0, processes: ['chrome.exe', 'steam.exe'] });

    await page.click('.card[data-mode="2"]');
    await waitForToast(page, '规则已切换');
    await page.uncheck('#procList input[value="chrome.exe"]');
    await waitForToast(page, '规则已保存');
    assert.deepEqual(await stored(), { mode: 2, processes: ['steam.exe'] });

    // The running programs replace the list; a chosen one that is not running drops out.
    await page.click('#btnRefreshProcs');
    await page.waitForFunction(() => document.querySelectorAll('#procList input').length > 0 &&
      !document.querySelector('#procList input[value="steam.exe"]'));
    const running = await page.$$eval('#procList input', (boxes) => boxes.map((b) => b.value));
    const pick = running.find((name) => name.startsWith('kv_uihost')) || running[0];
    await page.check(`#procList input[value="${pick}"]`);
    await waitForToast(page, '规则已保存');
    assert.deepEqual(await stored(), { mode: 2, processes: [pick] });

    await page.reload();
    await mainShown(page);
    await page.click('.nav[data-page="rules"]');
    await page.waitForSelector('#procList input');
    assert.equal(await page.getAttribute('.card[data-mode="2"]', 'aria-pressed'), 'true');
    assert.deepEqual(await page.$$eval('#procList input', (boxes) => boxes.map((b) => b.value)), [pick]);
  });
});

test('a mandatory update opens its dialog at once and offers no ignore button', async () => {
  const offer = (panel) => panel.control('POST', '/version', {
    platform: 'linux', version_code: 70, version_name: '2.2.0', mandatory: true, release_notes: '', size: 52428800,
  });
  await withSignedIn(offer, async (context, rig) => {
    await rig.client.call('checkUpdate', { force: false });
    const page = await enter(context, rig);
    await waitForDialog(page, '发现新版本 v2.2.0');
    assert.deepEqual(await dialogButtons(page), ['稍后再说', '立即更新']);
    assert.equal(await page.innerText('#dlgBody'), '本次更新包含体验优化\n\n安装包，约 50.0 MB');
    await closeDialogWith(page, '稍后再说');
    assert.equal(await page.textContent('.banner.update b'), '发现新版本 v2.2.0');
  });
});
