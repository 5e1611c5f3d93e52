// The page as a user meets it at the window's size (1020x720), against the scripted bridge,
// which can hand the page the longest texts on demand: figures keep one line each, a long
// failure message does not move the cards, text is not selectable outside input fields,
// and every screen and dialog passes axe-core's checks and works from the keyboard.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { screenshot } = require('./support/harness');
const { BASE_TABLE, signedIn, useFakeHost } = require('./support/fake_bridge');
const { waitForDialog, waitForCall, dialogOpen, loginShown, mainShown } = require('./support/page_helpers');

const AXE = require.resolve('axe-core/axe.min.js', { paths: [process.env.UI_NODE_MODULES] });
const withFake = useFakeHost();

const GB = 1073741824;
const status = (fields) => ({ data: { ...BASE_TABLE.status.data, ...fields } });

// The longest texts a user meets, in Chinese and in English.
const LONG_TEXTS = {
  chinese: {
    appInfo: signedIn({ username: '一个名字特别特别长的付费用户账号' }),
    me: { data: { ...BASE_TABLE.me.data, username: '一个名字特别特别长的付费用户账号', expire_at: '2027-12-31T15:59:00Z',
      node_group: { id: 9, name: '香港日本新加坡美国德国高级专线组' },
      traffic: { today_bytes: 1023.9 * 1048576, total_bytes: 1023.9 * 1048576, month_bytes: 1023.9 * 1048576 } } },
    quota: { data: { unlimited: false, quota_bytes: 1000 * GB, remain_bytes: 999.99 * GB } },
    status: status({ state: 'failed', node_name: '香港 01 · 高级专线 · 深港直连 · IPLC 国际专线节点',
      reason: '连接失败：节点没有响应，已经尝试了所有备用节点，请检查网络连接、关闭其它代理软件或稍后重试；如果问题持续存在，请联系客服并提供运行日志。',
      total_up: 1023.9 * 1048576, total_down: 1023.9 * GB, duration: 3600 * 1234 + 59 }),
  },
  english: {
    appInfo: signedIn({ username: 'a.very.long.account.name@example.com' }),
    me: { data: { ...BASE_TABLE.me.data, username: 'a.very.long.account.name@example.com',
      node_group: { id: 9, name: 'Premium Worldwide Dedicated Lines' },
      traffic: { today_bytes: 58.2 * 1048576, total_bytes: 999.99 * GB, month_bytes: 58.2 * 1048576 } } },
    quota: { data: { unlimited: true } },
    status: status({ state: 'failed', node_name: 'Hong Kong 01 Premium Dedicated International Line',
      reason: 'Connection failed: the node did not answer after every backup node was tried; check the network, quit other proxy programs or try again later, and send the log to support if it goes on.',
      total_up: 999 * 1048576, total_down: 999 * 1048576, duration: 59 }) },
};

// Each figure's box against the height of one line of its own text.
async function figureLines(page) {
  return page.$$eval('.tile b', (figures) => figures.map((b) => {
    const lineHeight = parseFloat(getComputedStyle(b).lineHeight) || parseFloat(getComputedStyle(b).fontSize) * 1.5;
    return { id: b.id, text: b.textContent, title: b.title, lines: Math.round(b.getBoundingClientRect().height / lineHeight),
      cut: b.scrollWidth > b.clientWidth };
  }));
}

const firstTileTop = (page) => page.$eval('.tiles', (row) => row.getBoundingClientRect().top);

test('figures keep one line and long messages never move the cards, at the window\'s size', async (t) => {
  for (const [name, table] of Object.entries(LONG_TEXTS)) {
    await t.test(name, async () => {
      await withFake({ ...table, status: BASE_TABLE.status }, async (page) => {
        await mainShown(page);
        await page.waitForFunction(() => document.getElementById('tileTotal').textContent !== '—');
        await waitForCall(page, 'status');
        const restingTop = await firstTileTop(page);
        await page.evaluate((reply) => window.__fake.set('status', reply), table.status);
        await page.waitForFunction(() => document.getElementById('stateText').textContent === '连接失败');
        await page.waitForFunction(() => document.getElementById('tileNode').textContent !== '自动选择（推荐）');
        await screenshot(page, 'long-texts-' + name);

        for (const figure of await figureLines(page)) {
          assert.equal(figure.lines, 1, `${figure.id} "${figure.text}" takes ${figure.lines} lines`);
          // Whatever is cut short shows whole on hover.
          if (figure.cut) assert.equal(figure.title, figure.text, figure.id);
        }
        assert.equal(await firstTileTop(page), restingTop, 'the long failure message moved the cards');
        assert.equal(await page.$eval('#stateSub', (el) => el.title), table.status.data.reason);
      });
    });
  }
});

// Violations of impact "serious" or "critical" on what the page shows now.
async function axeViolations(page) {
  // A toast fading in or out is briefly faint; judge the page at rest.
  await page.waitForFunction(() => document.getAnimations()
    .every((a) => a.playState !== 'running' || a.effect.getTiming().iterations === Infinity));
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: AXE });
  const violations = await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] })).violations);
  return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

async function expectAccessible(page, t, name) {
  await t.test(name, async () => assert.deepEqual(await axeViolations(page), []));
}

const UPDATE = { version_name: '2.2.0', version_code: 70, download_url: '/d', file_size: 52428800, sha256: 'ab',
  release_notes: '修复若干问题', mandatory: false, minimum_version_code: 0 };

test('every screen and dialog passes axe-core without serious or critical findings', async (t) => {
  await withFake({
    appInfo: [BASE_TABLE.appInfo, signedIn()],
    bootstrap: { data: { ...BASE_TABLE.bootstrap.data, contact: '客服微信：kelvora',
      announcements: [{ id: 1, title: '线路调整', content: '东京节点迁移', force_display: false }] } },
    status: status({ conflicts: ['Clash'] }),
    checkUpdate: { data: { available: true, info: UPDATE } },
    nodes: { data: { group: null, online: 1, tier: 'FREE', groups: [], nodes: [
      { id: 1, name: '香港 01', role: 'PRIMARY', enabled: true, group_name: '标准线路' },
      { id: 4, name: '美国 01', role: 'PRIMARY', enabled: true, group_name: '高级线路', locked: true },
    ] } },
    getRules: { data: { mode: 1, processes: ['chrome.exe'] } },
    me: { data: { ...BASE_TABLE.me.data, promo: { title: '升级付费', price: '¥30', content: '全部线路' } } },
    logs: { data: { lines: ['line 1', 'line 2'] } },
    listProcesses: { data: { items: [{ name: 'chrome.exe', path: '/opt/chrome' }] } },
    startUpdate: { data: { running: true, percent: 0, message: '' } },
    updateStatus: { data: { running: true, percent: 40, message: '已下载 20.0 MB / 50.0 MB', done: false, failed: false } },
  }, async (page) => {
    // The sign-in layer, its three panes.
    await loginShown(page);
    await expectAccessible(page, t, 'sign-in');
    for (const pane of ['paneRegister', 'paneReset']) {
      await page.click(`#paneLogin [data-pane="${pane}"]`);
      await expectAccessible(page, t, pane);
      await page.click(`#${pane} [data-pane="paneLogin"]`);
    }

    // The main view with its banners, then each page and each dialog.
    await page.fill('#loginUser', 'alice');
    await page.fill('#loginPass', 'secret');
    await page.click('#loginBtn');
    await waitForDialog(page, '系统公告');
    await expectAccessible(page, t, 'announcement dialog');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.banner.conflict');
    await page.waitForSelector('.banner.update');
    await expectAccessible(page, t, 'home with banners');
    for (const [nav, ready] of [['nodes', '.node[data-node="4"]'], ['rules', '#procList input'], ['me', '#promoCard:not([hidden])']]) {
      await page.click(`.nav[data-page="${nav}"]`);
      await page.waitForSelector(ready);
      await expectAccessible(page, t, nav + ' page');
    }
    const dialogs = [
      ['#btnChangePass', '修改密码'], ['#btnLogs', '运行日志'], ['#btnContact', '联系客服'], ['#btnDisclaimer', '免责声明'],
    ];
    for (const [button, title] of dialogs) {
      await page.click(button);
      await waitForDialog(page, title);
      await expectAccessible(page, t, title + ' dialog');
      await page.keyboard.press('Escape');
    }
    await page.click('.nav[data-page="home"]');
    await page.click('#btnConnInfo');
    await waitForDialog(page, '连接信息');
    await expectAccessible(page, t, 'connection info dialog');
    await page.keyboard.press('Escape');
    await page.click('.banner.update');
    await page.click('#dlgButtons button:has-text("立即更新")');
    await waitForDialog(page, '正在下载更新');
    await page.waitForFunction(() => document.getElementById('dlgBar').getAttribute('aria-valuenow') === '40');
    await expectAccessible(page, t, 'download view');
  });
});

test('the keyboard reaches everything: visible focus, a dialog keeps it and gives it back', async () => {
  await withFake({ appInfo: signedIn() }, async (page) => {
    await mainShown(page);
    await waitForCall(page, 'checkUpdate');
    // From the page's heading back into the menu, then onto the account page's buttons.
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.page), 'me');
    const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    assert.notEqual(outline, 'none', 'keyboard focus is visible');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#page-me:not([hidden])');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btnChangePass');
    await page.keyboard.press('Enter');
    await waitForDialog(page, '修改密码');

    // Tab and Shift+Tab go round the dialog's own controls only.
    const seen = [];
    for (let i = 0; i < 8; i += 1) {
      seen.push(await page.evaluate(() => document.activeElement.id || document.activeElement.textContent));
      await page.keyboard.press('Tab');
    }
    assert.deepEqual(seen, ['pwOld', 'pwNew', 'pwConfirm', '取消', '确认修改', 'pwOld', 'pwNew', 'pwConfirm']);
    for (let i = 0; i < 4; i += 1) await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), '确认修改');
    assert.equal(await page.evaluate(() => document.getElementById('dlg').contains(document.activeElement)), true);

    await page.keyboard.press('Escape');
    assert.equal(await dialogOpen(page), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btnChangePass');
  });
});

test('roles and names a screen reader announces', async () => {
  await withFake({ appInfo: signedIn(), status: status({ state: 'connected', node_name: '香港 01' }) }, async (page) => {
    await mainShown(page);
    await page.waitForFunction(() => document.getElementById('stateText').textContent === '已连接');
    const roles = await page.evaluate(() => {
      const attrs = (id, names) => names.map((n) => document.getElementById(id).getAttribute(n));
      return {
        power: document.getElementById('power').getAttribute('aria-label'),
        stateLine: attrs('stateLine', ['role', 'aria-live']),
        toast: attrs('toast', ['role', 'aria-live']),
        dialog: attrs('dlg', ['role', 'aria-modal', 'aria-labelledby']),
      };
    });
    assert.deepEqual(roles, {
      power: '断开连接', stateLine: ['status', 'polite'], toast: ['status', 'polite'], dialog: ['dialog', 'true', 'dlgTitle'],
    });
  });
});

test('text is selectable in input fields only', async () => {
  await withFake({}, async (page) => {
    await loginShown(page);
    await page.fill('#loginUser', 'alice');
    await page.click('#paneLogin [data-pane="paneRegister"]');
    await page.click('#paneRegister [data-pane="paneLogin"]');
    await page.evaluate(() => window.getSelection().removeAllRanges());
    await page.click('.login-box h1', { clickCount: 3 });
    assert.equal(await page.evaluate(() => window.getSelection().toString()), '');
    await page.evaluate(() => openDialog({ title: '免责声明', body: '一、服务性质：本软件仅为网络连接工具。', buttons: [{ text: '我已阅读' }] }));
    await page.click('#dlgBody', { clickCount: 3 });
    assert.equal(await page.evaluate(() => window.getSelection().toString()), '');
    await page.keyboard.press('Escape');
    await page.click('#loginUser', { clickCount: 3 });
    assert.equal(await page.evaluate(() => {
      const input = document.getElementById('loginUser');
      return input.value.slice(input.selectionStart, input.selectionEnd);
    }), 'alice');
  });
});
