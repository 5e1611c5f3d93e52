// A scripted stand-in for the client's `nativeCall`, installed before the page's script.
// Its replies have the shapes the real bridge gives, so a test can move onto the real
// bridge by dropping its table.
'use strict';

// What a fresh, signed-in account sees; each test overrides what it is about.
const BASE_TABLE = {
  appInfo: { data: {
    name: 'Kelvora节点VPN', version: '2.1.7', version_code: 62, core_version: '26.3.27', logged_in: false,
    username: '', must_change_password: false, route_mode: 3, processes: null, total_up: 0, total_down: 0, data_dir: '/tmp/kv',
  } },
  quota: { data: { unlimited: false, quota_bytes: 10737418240, remain_bytes: 5368709120 } },
  bootstrap: { data: { server_time: '2026-03-01T10:00:00Z', maintenance: { enabled: false }, announcements: [], contact: '', promo: null } },
  checkUpdate: { data: { available: false, version: '2.1.7' } },
  me: { data: {
    username: 'alice', status: 'ACTIVE', expire_at: '', warning_count: 0, node_group: null,
    traffic: { today_bytes: 1536, total_bytes: 3221225472, month_bytes: 1073741824 }, tier: 'FREE', expired: false, email: null, promo: null,
  } },
  status: { data: { state: 'stopped', reason: '', node_name: '', node_id: 0, speed_up: 0, speed_down: 0, total_up: 0, total_down: 0,
    duration: 0, logged_in: true, core_ready: true, core_busy: false, core_msg: '', core_error: '' } },
  login: { data: { username: 'alice', kicked_previous: false, must_change_password: false } },
  logout: { data: { username: 'alice' } },
  nodes: { data: { group: null, online: 1, tier: 'FREE', groups: [], nodes: [] } },
  getRules: { data: { mode: 3, processes: null } },
  setRules: { echo: 'rules' },
  connect: { data: {} },
  disconnect: { data: {} },
};

// The script run in the page. `table` maps a method to one reply or a list used in turn
// (the last one repeats). A reply is {data}, {error} or {echo: 'rules'}.
function installFake(table) {
  const SIGNED_IN_KEY = 'kv_fake_signed_in';
  const replies = {};
  for (const [method, reply] of Object.entries(table)) replies[method] = Array.isArray(reply) ? reply.slice() : [reply];
  const fake = {
    calls: [],
    set(method, reply) { replies[method] = Array.isArray(reply) ? reply.slice() : [reply]; },
    callsOf(method) { return fake.calls.filter((c) => c.method === method).map((c) => c.args); },
  };
  window.__fake = fake;
  window.nativeCall = (method, argumentText) => {
    const args = JSON.parse(argumentText || '{}');
    fake.calls.push({ method, args });
    const queue = replies[method];
    if (!queue) return Promise.resolve(JSON.stringify({ ok: false, error: '未知操作：' + method }));
    const reply = queue.length > 1 ? queue.shift() : queue[0];
    if (reply.echo === 'rules') {
      const mode = [0, 1, 2, 3].includes(Number(args.mode)) ? Number(args.mode) : 0;
      const list = Array.isArray(args.processes) ? args.processes.filter((p) => typeof p === 'string' && p) : [];
      return Promise.resolve(JSON.stringify({ ok: true, data: { mode, processes: list.length ? list : null } }));
    }
    if ('error' in reply) return Promise.resolve(JSON.stringify({ ok: false, error: reply.error }));
    // Like the client, a sign-in outlives a page reload until sign-out or a password change.
    if (method === 'login' || method === 'register') sessionStorage.setItem(SIGNED_IN_KEY, '1');
    if (method === 'logout' || method === 'changePassword') sessionStorage.removeItem(SIGNED_IN_KEY);
    let data = reply.data;
    if (method === 'appInfo' && sessionStorage.getItem(SIGNED_IN_KEY) === '1') data = { ...data, logged_in: true };
    return Promise.resolve(JSON.stringify({ ok: true, data }));
  };
}

function mergeTable(overrides) {
  return { ...BASE_TABLE, ...overrides };
}

// The set-up every scripted-bridge test file shares: one browser and one host for the file
// (the scripted bridge answers every call, so the host only serves the page). `withFake`
// opens a page in a fresh context, optionally at a fixed time, and waits for its first call.
function useFakeHost() {
  const { before, after } = require('node:test');
  const { launchBrowser, startUihost, tempDir } = require('./harness');
  let browser;
  let host;
  before(async () => {
    browser = await launchBrowser();
    host = await startUihost(tempDir('kv-ui-home-'));
  });
  after(async () => {
    if (browser) await browser.close();
    if (host) await host.stop();
  });
  return async function withFake(overrides, body, { now } = {}) {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      if (now) await page.clock.setFixedTime(now);
      await page.addInitScript(installFake, mergeTable(overrides));
      await page.goto(host.url);
      await page.waitForFunction(() => window.__fake.callsOf('appInfo').length === 1);
      await body(page);
    } finally {
      await context.close();
    }
  };
}

const signedIn = (extra = {}) => ({ data: { ...BASE_TABLE.appInfo.data, logged_in: true, username: 'alice', ...extra } });

module.exports = { BASE_TABLE, installFake, signedIn, useFakeHost };
