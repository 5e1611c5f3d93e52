// The main view against the scripted bridge, for what the real client cannot be held in on
// demand: every state of the state line (the core's preparing and failed states pass in a
// moment for real), the node list's failure and empty answers, and fixed figures for the
// connection-info texts. The flows themselves run on the real client (connection.test.js).
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { BASE_TABLE, signedIn, useFakeHost } = require('./support/fake_bridge');
const { waitForToast, waitForDialog, calls, waitForCall } = require('./support/page_helpers');

const withFake = useFakeHost();

const status = (fields) => ({ data: { ...BASE_TABLE.status.data, ...fields } });
const CONNECTED = status({
  state: 'connected', node_name: '东京 01', node_id: 7, speed_up: 1536, speed_down: 2621440,
  total_up: 52428800, total_down: 1610612736, duration: 3725,
});

async function withMain(overrides, body) {
  await withFake({ appInfo: signedIn(), ...overrides }, async (page) => {
    await page.waitForSelector('#main:not([hidden])');
    await body(page);
  });
}

async function setStatus(page, reply) {
  const before = (await calls(page, 'status')).length;
  await page.evaluate((r) => window.__fake.set('status', r), reply);
  await waitForCall(page, 'status', before + 2);
}

const stateLine = (page) => page.evaluate(() => [document.getElementById('stateText').textContent, document.getElementById('stateSub').textContent]);

test('the state line follows each kind of status reply', async (t) => {
  await withMain({}, async (page) => {
    const cases = [
      { name: 'core failed', reply: status({ core_ready: false, core_error: 'HTTP 404' }), line: ['内核组件下载失败', 'HTTP 404\u3000请检查网络后重启软件'], look: '' },
      { name: 'core preparing', reply: status({ core_ready: false, core_msg: '' }), line: ['正在准备内核组件…', '首次运行需要下载一次，请稍候'], look: 'busy' },
      { name: 'core preparing with message', reply: status({ core_ready: false, core_msg: '正在下载内核 40%' }), line: ['正在准备内核组件…', '正在下载内核 40%'], look: 'busy' },
      { name: 'stopped', reply: status({}), line: ['未连接', '点击圆形按钮开始连接'], look: '' },
      { name: 'connecting', reply: status({ state: 'connecting' }), line: ['正在连接…', '正在建立安全隧道'], look: 'busy' },
      { name: 'connected', reply: CONNECTED, line: ['已连接', '流量正在通过节点转发'], look: 'on' },
      { name: 'connected with reason', reply: status({ state: 'connected', reason: '已切换到备用节点' }), line: ['已连接', '已切换到备用节点'], look: 'on' },
      { name: 'failed', reply: status({ state: 'failed' }), line: ['连接失败', '请稍后重试'], look: '' },
      { name: 'failed with reason', reply: status({ state: 'failed', reason: '<b>节点超时</b>' }), line: ['连接失败', '<b>节点超时</b>'], look: '' },
      { name: 'unknown state', reply: status({ state: 'weird' }), line: ['未连接', '点击圆形按钮开始连接'], look: '' },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        await setStatus(page, c.reply);
        assert.deepEqual(await stateLine(page), c.line);
        const look = await page.evaluate(() => ['on', 'busy'].filter((k) => document.getElementById('power').classList.contains(k)).join(''));
        assert.equal(look, c.look);
      });
    }
  });
});

test('the power button refuses while the core is not ready, then while it carries an error', async (t) => {
  await withMain({}, async (page) => {
    for (const c of [
      { reply: status({ core_ready: false, core_msg: '' }), toast: '正在准备内核组件，请稍候…' },
      { reply: status({ core_ready: false, core_msg: '正在校验内核' }), toast: '正在校验内核' },
      // A failed first preparation is still "not ready": that check comes first.
      { reply: status({ core_ready: false, core_msg: '', core_error: '校验失败' }), toast: '正在准备内核组件，请稍候…' },
      { reply: status({ core_ready: true, core_error: '校验失败' }), toast: '内核组件没准备好：校验失败' },
    ]) {
      await t.test(c.toast, async () => {
        await setStatus(page, c.reply);
        await page.click('#power');
        await waitForToast(page, c.toast);
      });
    }
    assert.deepEqual(await calls(page, 'connect'), []);
  });
});

test('node list failures and an empty list', async (t) => {
  for (const c of [
    { reply: { error: '登录已过期' }, text: '加载失败' },
    { reply: { data: { group: null, online: 0, tier: 'FREE', groups: null, nodes: null } }, text: '暂无可用节点' },
  ]) {
    await t.test(c.text, async () => {
      await withMain({ nodes: c.reply }, async (page) => {
        await page.click('.nav[data-page="nodes"]');
        await page.waitForFunction((text) => document.getElementById('nodeArea').textContent === text, c.text);
      });
    });
  }
});

test('connection info and the latency test', async (t) => {
  await withMain({
    appInfo: signedIn({ total_up: 2048, total_down: 3145728 }),
    status: CONNECTED,
    probe: [{ data: { latency: 87 } }, { data: { latency: 0 } }],
  }, async (page) => {
    await waitForCall(page, 'me');
    await page.click('#btnConnInfo');
    await waitForDialog(page, '连接信息');
    assert.equal(await page.innerText('#dlgBody'), [
      '状态：connected', '节点：东京 01', '连接时长：01:02:05', '本次上传：50.0 MB', '本次下载：1.50 GB',
      '实时上传：1.5 KB/s', '实时下载：2.5 MB/s', '账号累计流量：3.00 GB（本月 1.00 GB）', '账号今日流量：1.5 KB',
      '本机累计：↑2.0 KB ↓3.0 MB',
    ].join('\n'));
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('dlgLayer').hidden);

    for (const expected of ['节点延迟：87 ms', '测试失败，请确认已连接']) {
      await t.test(expected, async () => {
        await page.click('#btnProbe');
        await waitForToast(page, expected);
      });
    }
  });
});

test('connection info takes a kicked reply like the status poll does', async () => {
  await withMain({}, async (page) => {
    // Right after a poll the next one is a second away: the click's own "status" gets the reply.
    const before = (await calls(page, 'status')).length;
    await waitForCall(page, 'status', before + 1);
    await page.evaluate((kicked) => {
      window.__fake.set('status', [kicked, { data: { state: 'stopped', logged_in: false, core_ready: true } }]);
      document.getElementById('btnConnInfo').click();
    }, { data: { state: 'stopped', kicked: true, logged_in: false, kicked_message: '登录状态已失效' } });
    await waitForDialog(page, '需要重新登录');
    assert.equal(await page.innerText('#dlgBody'), '登录状态已失效');
    assert.equal(await page.isVisible('#login'), true);
    assert.equal(await page.isVisible('#main'), false);
  });
});

test('text forms of bytes, durations and Beijing time', async () => {
  await withMain({}, async (page) => {
    const cases = [
      ['fmtBytes', 1023, '1023 B'], ['fmtBytes', 1024, '1.0 KB'], ['fmtBytes', 1048575, '1024.0 KB'],
      ['fmtBytes', 1048576, '1.0 MB'], ['fmtBytes', 1073741824, '1.00 GB'], ['fmtBytes', 'abc', '0 B'], ['fmtBytes', null, '0 B'],
      ['fmtDuration', 0, '00:00:00'], ['fmtDuration', 90061, '25:01:01'], ['fmtDuration', 360000, '100:00:00'],
      ['fmtBeijingTime', '2026-01-01T16:30:00Z', '2026-01-02 00:30'], ['fmtBeijingTime', '2026-05-01T00:00:00+08:00', '2026-05-01 00:00'],
      ['fmtBeijingTime', '下个月', '下个月'], ['fmtBeijingTime', '', ''],
    ];
    for (const [fn, input, expected] of cases) {
      assert.equal(await page.evaluate(([f, v]) => window[f](v), [fn, input]), expected, fn + '(' + input + ')');
    }
  });
});
