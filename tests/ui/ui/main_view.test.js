// The main view against the scripted bridge: state line, power button, nodes, conflicts, kicked.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { tempDir, startUihost, launchBrowser, screenshot } = require('./support/harness');
const { BASE_TABLE, openWithFake, signedIn } = require('./support/fake_bridge');
const { waitForToast, waitForDialog, calls, waitForCall } = require('./support/page_helpers');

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

const status = (fields) => ({ data: { ...BASE_TABLE.status.data, ...fields } });
const CONNECTED = status({
  state: 'connected', node_name: '东京 01', node_id: 7, speed_up: 1536, speed_down: 2621440,
  total_up: 52428800, total_down: 1610612736, duration: 3725,
});

const NODES = { data: {
  group: null, online: 3, tier: 'FREE', groups: [],
  nodes: [
    { id: 7, name: '东京 01', role: 'PRIMARY', enabled: true, active: true, group_id: 1, group_name: '免费线路', group_tier: 'FREE', locked: false },
    { id: 8, name: '<img src=x onerror="window.__xss=1">', role: 'BACKUP', enabled: false, active: false, group_id: 1, group_name: '', group_tier: 'FREE', locked: false },
    { id: 9, name: '洛杉矶 VIP', role: 'PRIMARY', enabled: true, active: true, group_id: 2, group_name: '付费线路', group_tier: 'PAID', locked: true },
  ],
} };

async function withMain(overrides, body) {
  const context = await browser.newContext();
  try {
    const page = await openWithFake(context, host, { appInfo: signedIn(), ...overrides });
    await page.waitForSelector('#main:not([hidden])');
    await body(page);
  } finally {
    await context.close();
  }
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

test('the power button refuses while the core is not ready', async (t) => {
  await withMain({}, async (page) => {
    for (const c of [
      { reply: status({ core_ready: false, core_msg: '' }), toast: '正在准备内核组件，请稍候…' },
      { reply: status({ core_ready: false, core_msg: '正在校验内核' }), toast: '正在校验内核' },
      { reply: status({ core_ready: false, core_error: '校验失败' }), toast: '内核组件没准备好：校验失败' },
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

test('connect, live figures and disconnect', async () => {
  await withMain({}, async (page) => {
    await setStatus(page, status({}));
    await page.click('#power');
    await waitForToast(page, '连接成功');
    assert.deepEqual(await calls(page, 'connect'), [{ node_id: 0 }]);

    await setStatus(page, CONNECTED);
    assert.equal(await page.textContent('#speedUp'), '1.5 KB/s');
    assert.equal(await page.textContent('#speedDown'), '2.5 MB/s');
    assert.equal(await page.textContent('#tileNode'), '东京 01');
    assert.equal(await page.textContent('#tileDuration'), '01:02:05');
    assert.equal(await page.textContent('#tileSession'), '↑50.0 MB  ↓1.50 GB');
    assert.equal(await page.textContent('#tileQuota'), '5.00 GB');
    assert.equal(await page.textContent('#tileToday'), '1.5 KB');
    assert.equal(await page.textContent('#tileTotal'), '3.00 GB（本月 1.00 GB）');
    assert.equal(await page.getAttribute('#power', 'aria-label'), '断开连接');
    await screenshot(page, 'home-connected');

    await page.click('#power');
    await waitForToast(page, '已断开连接');
    assert.equal((await calls(page, 'disconnect')).length, 1);
  });
});

test('the node list escapes names, refuses locked nodes and switches while connected', async () => {
  await withMain({ nodes: NODES, status: CONNECTED }, async (page) => {
    await waitForCall(page, 'status');
    await page.click('.nav[data-page="nodes"]');
    await page.waitForSelector('.node-list');
    const entries = await page.$$eval('.node', (nodes) => nodes.map((n) => n.innerText.replace(/\n/g, '|')));
    assert.deepEqual(entries, [
      '自动选择（推荐）|自动为你挑选可用的最快线路|使用中',
      '东京 01|免费线路 · 主节点 · 可用|选择',
      '<img src=x onerror="window.__xss=1">|备用节点 · 已停用|选择',
      '洛杉矶 VIP|付费线路 · 付费线路（未开通）|🔒 付费',
    ]);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    await screenshot(page, 'nodes');

    // A locked entry is announced as unavailable but still answers a click.
    await page.click('.node[data-node="9"]', { force: true });
    await waitForToast(page, '该节点为付费线路，请先开通付费');
    assert.equal(await page.getAttribute('.node[data-node="0"]', 'aria-pressed'), 'true');
    assert.deepEqual(await calls(page, 'disconnect'), []);

    await page.click('.node[data-node="7"]');
    await waitForToast(page, '正在切换到新节点…');
    await waitForCall(page, 'connect');
    const order = await page.evaluate(() => window.__fake.calls.map((c) => c.method).filter((m) => m === 'disconnect' || m === 'connect'));
    assert.deepEqual(order, ['disconnect', 'connect']);
    assert.deepEqual(await calls(page, 'connect'), [{ node_id: 7 }]);
    assert.equal(await page.getAttribute('.node[data-node="7"]', 'aria-pressed'), 'true');
  });
});

test('choosing a node while disconnected only selects it', async () => {
  await withMain({ nodes: NODES }, async (page) => {
    await page.click('.nav[data-page="nodes"]');
    await page.click('.node[data-node="7"]');
    await waitForToast(page, '已选择节点，点击首页按钮开始连接');
    await page.click('.nav[data-page="home"]');
    assert.equal(await page.textContent('#tileNode'), '东京 01');
    await setStatus(page, status({}));
    await page.click('#power');
    await waitForCall(page, 'connect');
    assert.deepEqual(await calls(page, 'connect'), [{ node_id: 7 }]);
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

test('a kicked reply returns to the sign-in screen and tells the user once', async () => {
  const kicked = { data: { state: 'stopped', kicked: true, logged_in: false, kicked_message: '登录状态已失效，本机已自动退出登录。\n\n可能是账号在其它设备登录。' } };
  await withMain({ status: kicked, login: BASE_TABLE.login }, async (page) => {
    await waitForDialog(page, '需要重新登录');
    assert.equal(await page.isVisible('#login'), true);
    assert.equal(await page.innerText('#dlgBody'), '登录状态已失效，本机已自动退出登录。\n\n可能是账号在其它设备登录。');
    const polled = (await calls(page, 'status')).length;
    await page.waitForTimeout(1500);
    assert.equal((await calls(page, 'status')).length, polled);
    await page.click('#dlgButtons button:has-text("重新登录")');
    assert.equal(await page.isVisible('#dlgLayer'), false);
  });
});

test('the conflict banner names the programs and clears once they are gone', async () => {
  await withMain({
    status: status({ conflicts: ['Clash <Verge>', 'WireGuard'] }),
    closeConflicts: [{ data: { killed: null, proxy_cleared: false, remaining: ['WireGuard'] } }, { data: { killed: null, proxy_cleared: true, remaining: null } }],
  }, async (page) => {
    await page.waitForSelector('.banner.conflict');
    assert.equal(await page.textContent('.banner.conflict b'), '⚠️ 检测到 Clash <Verge>、WireGuard 的虚拟网卡正在运行');

    await page.click('[data-act="closeConflicts"]');
    await waitForToast(page, '还有 WireGuard 在运行，请手动退出后重试');

    await page.evaluate(() => window.__fake.set('status', { data: { state: 'stopped', logged_in: true, core_ready: true, core_msg: '', core_error: '' } }));
    await page.click('[data-act="closeConflicts"]');
    await waitForToast(page, '已退出，现在可以连接了');
    assert.equal(await page.$('.banner.conflict'), null);
  });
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
