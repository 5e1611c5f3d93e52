// Connecting for real: the page drives the client, the client starts the stand-in core from
// the pack it downloaded from the panel, and the core carries traffic to Debian's v2ray.
// The whole file runs inside a network namespace of its own (in_private_network.sh): the
// connection adds the TUN adapter xray0 and a default route, the conflict test an adapter.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { useBrowser, withContext, screenshot } = require('./support/harness');
const { eventually, privateNetworkProblem, startRig } = require('./support/rig');
const { waitForToast, mainShown, openPage } = require('./support/page_helpers');

const browser = useBrowser();
const skip = privateNetworkProblem() || false;

// A signed-in demo account (basic tier: nodes 4 and 5 locked) with the core ready.
async function withHome(body) {
  const rig = await startRig();
  try {
    const login = await rig.client.call('login', { username: 'demo', password: 'demo1234' });
    assert.equal(login.body.ok, true, JSON.stringify(login.body));
    await withContext(browser, async (context) => {
      const page = await openPage(context, rig.client);
      await mainShown(page);
      // The state line reads 未连接 before the first status reply too, so wait for the reply
      // itself: the page keeps the last one as STATUS.
      await page.waitForFunction(() => STATUS.core_ready === true && STATUS.state === 'stopped', null, { timeout: 30000 });
      await body(page, rig);
    });
  } finally {
    await rig.stop();
  }
}

const stateText = (page) => page.textContent('#stateText');
const status = async (rig) => (await rig.client.call('status')).body.data;
const routes = () => execFileSync('ip', ['-4', 'route', 'show', 'table', 'main'], { encoding: 'utf8' });

async function waitForState(page, text) {
  await page.waitForFunction((t) => document.getElementById('stateText').textContent === t, text, { timeout: 60000 });
}

// Probes through the tunnel until `done` holds, so the traffic loop has something to count.
async function trafficUntil(rig, done) {
  return eventually(async () => {
    await rig.client.call('probe');
    return done();
  });
}

test('connect, live figures through the tunnel, then disconnect restores the routes', { skip }, async () => {
  await withHome(async (page, rig) => {
    const routesBefore = routes();
    await page.click('#power');
    await waitForToast(page, '连接成功');
    await waitForState(page, '已连接');
    assert.equal(await page.getAttribute('#power', 'aria-label'), '断开连接');
    assert.equal(await page.textContent('#tileNode'), '香港 01');

    const probed = (await rig.client.call('probe')).body.data.latency;
    assert.ok(probed > 0, 'the probe went through the tunnel: ' + probed);
    const moved = await trafficUntil(rig, async () => page.evaluate(() =>
      document.getElementById('speedDown').textContent !== '0 B/s' && !/↓0 B$/.test(document.getElementById('tileSession').textContent)));
    assert.ok(moved, 'speed and session totals move while traffic flows');
    await page.waitForFunction(() => document.getElementById('tileDuration').textContent !== '00:00:00');
    await screenshot(page, 'home-connected');
    if (require('node:fs').existsSync('/sys/class/net/xray0')) assert.match(routes(), /default dev xray0/);

    await page.click('#power');
    await waitForToast(page, '已断开连接');
    await waitForState(page, '未连接');
    assert.equal(routes(), routesBefore);
    // The service hears of the end in the background.
    assert.ok(await eventually(async () =>
      (await rig.panel.control('GET', '/sessions?username=demo&live=1')).sessions.length === 0));
  });
});

test('while the service holds the connect answer the page shows the connecting state', { skip }, async () => {
  await withHome(async (page, rig) => {
    const rule = await rig.panel.control('POST', '/rules', { path: '/session/connect', times: 1, hold: true });
    await page.click('#power');
    assert.ok(await eventually(async () => (await rig.panel.control('GET', '/holds')).holds.length === 1), 'connect reached the service');
    // The status poll is answered beside the running connect, so the state line moves on.
    await waitForState(page, '正在连接…');
    assert.equal(await page.textContent('#stateSub'), '正在建立安全隧道');
    assert.equal(await page.evaluate(() => document.getElementById('power').classList.contains('busy')), true);
    await screenshot(page, 'home-connecting');
    // A second press while connecting does nothing.
    await page.click('#power');
    assert.equal((await rig.panel.control('GET', '/requests?path=/session/connect')).requests.length, 1);

    await rig.panel.control('POST', '/release', { rule: rule.id });
    await waitForToast(page, '连接成功');
    await waitForState(page, '已连接');
    await page.click('#power');
    await waitForState(page, '未连接');
  });
});

test('the node list shows the service\'s nodes, refuses a locked one and selects another', { skip }, async () => {
  await withHome(async (page, rig) => {
    await page.click('.nav[data-page="nodes"]');
    await page.waitForSelector('.node[data-node="5"]');
    const entries = await page.$$eval('.node', (nodes) => nodes.map((n) => n.innerText.replace(/\n/g, '|')));
    assert.deepEqual(entries, [
      '自动选择（推荐）|自动为你挑选可用的最快线路|使用中',
      '香港 01|标准线路 · 主节点 · 可用|选择',
      '日本 01|标准线路 · 备用节点 · 可用|选择',
      '新加坡 01|标准线路 · 备用节点 · 已停用|选择',
      '美国 01|高级线路 · 付费线路（未开通）|🔒 付费',
      '德国 01|高级线路 · 付费线路（未开通）|🔒 付费',
    ]);
    await screenshot(page, 'nodes');

    await page.click('.node[data-node="4"]', { force: true });
    await waitForToast(page, '该节点为付费线路，请先开通付费');
    assert.equal(await page.getAttribute('.node[data-node="0"]', 'aria-pressed'), 'true');
    assert.equal(await page.getAttribute('.node[data-node="4"]', 'aria-pressed'), 'false');
    assert.equal((await rig.panel.control('GET', '/requests?path=/session/connect')).requests.length, 0);

    await page.click('.node[data-node="2"]');
    await waitForToast(page, '已选择节点，点击首页按钮开始连接');
    assert.equal(await page.getAttribute('.node[data-node="2"]', 'aria-pressed'), 'true');
    await page.click('.nav[data-page="home"]');
    assert.equal(await page.textContent('#tileNode'), '日本 01');
    assert.equal((await status(rig)).state, 'stopped');

    // A name is the service's text: it must come out as text, never as markup.
    const markup = '<img src=x onerror="window.__xss=1">';
    await rig.panel.control('POST', '/nodes', { id: 3, name: markup });
    await page.click('.nav[data-page="nodes"]');
    await page.waitForFunction((name) => (document.querySelector('.node[data-node="3"]')?.innerText || '').startsWith(name), markup);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
  });
});

test('choosing another node while connected reconnects to it', { skip }, async () => {
  await withHome(async (page, rig) => {
    await page.click('#power');
    await waitForState(page, '已连接');
    assert.equal((await status(rig)).node_id, 1);

    await page.click('.nav[data-page="nodes"]');
    await page.click('.node[data-node="2"]');
    await waitForToast(page, '正在切换到新节点…');
    await page.waitForFunction(() => document.getElementById('tileNode').textContent === '日本 01');
    await page.click('.nav[data-page="home"]');
    const now = await eventually(async () => {
      const reply = await status(rig);
      return reply.state === 'connected' && reply.node_id === 2 && reply;
    }, 60000);
    assert.ok(now, 'connected to the chosen node');
    await waitForState(page, '已连接');
    const sessionsAre = async (expected) => {
      const sessions = (await rig.panel.control('GET', '/sessions?username=demo')).sessions;
      return JSON.stringify(sessions.map((s) => [s.node_id, Boolean(s.ended)])) === JSON.stringify(expected);
    };
    assert.ok(await eventually(() => sessionsAre([[1, true], [2, false]])), 'the first session ended, the second lives');
  });
});

test('a foreign virtual adapter shows the conflict banner until it is gone', { skip }, async () => {
  await withHome(async (page) => {
    // A veth keeps its carrier without a program behind it, and the name is one the client knows.
    execFileSync('ip', ['link', 'add', 'clash0', 'type', 'veth', 'peer', 'name', 'peer0']);
    execFileSync('ip', ['link', 'set', 'clash0', 'up']);
    execFileSync('ip', ['link', 'set', 'peer0', 'up']);
    await page.waitForSelector('.banner.conflict');
    assert.equal(await page.textContent('.banner.conflict b'), '⚠️ 检测到 Clash 的虚拟网卡正在运行');

    await page.click('[data-act="closeConflicts"]');
    await waitForToast(page, '还有 Clash 在运行，请手动退出后重试');
    assert.equal(await page.isVisible('.banner.conflict'), true);

    // Gone while the client looks again (it waits 1.5 s first); removed before the click,
    // the next status poll could take the banner away under the pointer.
    await page.click('[data-act="closeConflicts"]');
    execFileSync('ip', ['link', 'delete', 'clash0']);
    await waitForToast(page, '已退出，现在可以连接了');
    assert.equal(await page.$('.banner.conflict'), null);
  });
});
