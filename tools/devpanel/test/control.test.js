'use strict';
// The control endpoint: behaviour rules (error statuses, odd bodies, delays,
// lost connections), listeners going down for fail-over, maintenance, the
// request record, reset, and the loopback-only guard.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http2 = require('node:http2');
const os = require('node:os');
const { startPanel, Device, h2request } = require('../testing/harness');
const { assertServiceError, assertOk } = require('../testing/expect');
const { isLoopback } = require('../lib/http');

let panel;
before(async () => { panel = await startPanel(); });
after(() => panel && panel.stop());

const bootstrap = (base = panel.primary) => new Device().call(panel, 'GET', '/bootstrap', undefined, { base });

async function assertNoAnswer(promise, code) {
  await assert.rejects(promise, (err) => {
    if (code) assert.equal(err.code, code, err.message);
    return true;
  });
}

describe('behaviour rules', () => {
  const fixedAnswers = [
    ['rate_limit', { preset: 'rate_limit' }, 429, 'application/json',
      (text) => assert.equal(JSON.parse(text).error, 'RATE_LIMITED')],
    ['html_error', { preset: 'html_error' }, 503, 'text/html',
      (text) => assert.match(text, /<h1>503 Service Temporarily Unavailable<\/h1>/)],
    ['html_error with status 502', { preset: 'html_error', status: 502 }, 502, 'text/html',
      (text) => assert.match(text, /<h1>502 Bad Gateway<\/h1>/)],
    ['a given status and body', { status: 500, body: { error: 'E', message: '' } }, 500, 'application/json',
      (text) => assert.equal(text, '{"error":"E","message":""}')],
    ['malformed_json', { preset: 'malformed_json' }, 200, 'application/json',
      (text) => assert.throws(() => JSON.parse(text))],
    ['null_body', { preset: 'null_body' }, 200, 'application/json',
      (text) => { assert.notEqual(text, 'null'); assert.equal(text.trim(), 'null'); }],
    ['empty_body', { preset: 'empty_body' }, 200, 'application/json', (text) => assert.equal(text, '')],
  ];
  for (const [name, fields, status, type, check] of fixedAnswers) {
    test(`${name} answers once in place of the real answer`, async () => {
      await panel.rule({ path: '/bootstrap', times: 1, ...fields });
      const res = await bootstrap();
      assert.equal(res.status, status, res.text);
      assert.ok(res.headers['content-type'].startsWith(type), res.headers['content-type']);
      check(res.text);
      assert.ok(assertOk(await bootstrap()).server_time, 'the rule applied only once');
    });
  }

  test('merge carries the request out and spoils members of the answer', async () => {
    const d = new Device();
    await panel.rule({ path: '/auth/login', times: 1, merge: { access_token: 42, user: 'demo' } });
    const res = await d.call(panel, 'POST', '/auth/login', d.loginBody('demo', 'demo1234'), { auth: false });
    assertOk(res);
    assert.equal(res.json.access_token, 42);
    assert.equal(res.json.user, 'demo');
    const view = await panel.control('GET', '/accounts?username=demo');
    assert.equal(view.live_tokens.at(-1).device_key, d.deviceKey, 'the login took place');
  });

  test('delay_ms holds the answer back', async () => {
    await panel.rule({ path: '/bootstrap', times: 1, delay_ms: 400 });
    const started = Date.now();
    assertOk(await bootstrap());
    assert.ok(Date.now() - started >= 380, `answered after ${Date.now() - started} ms`);
  });

  test('hold keeps the answer back until released, and the holds can be read meanwhile', async () => {
    const rule = await panel.rule({ path: '/bootstrap', times: 1, hold: true });
    let answered = false;
    const pending = bootstrap().then((res) => { answered = true; return res; });
    let holds = [];
    for (let i = 0; i < 200 && holds.length === 0; i += 1) {
      holds = (await panel.control('GET', '/holds')).holds;
      if (!holds.length) await new Promise((r) => setTimeout(r, 10));
    }
    assert.deepEqual(holds.map((h) => [h.rule, h.path]), [[rule.id, '/bootstrap']]);
    assert.equal(answered, false);
    assert.deepEqual(await panel.control('POST', '/release', { rule: rule.id + 1 }), { released: 0 });
    assert.deepEqual(await panel.control('POST', '/release', {}), { released: 1 });
    assert.ok(assertOk(await pending).server_time);
    assert.deepEqual((await panel.control('GET', '/holds')).holds, []);
  });

  test('drop ends the connection without an answer, over HTTP/1.1 and HTTP/2', async () => {
    await panel.rule({ path: '/bootstrap', times: 2, drop: true });
    await assertNoAnswer(bootstrap());

    const session = http2.connect(panel.primaryOrigin, { ca: panel.ca.caPem });
    session.on('error', () => {});
    await assertNoAnswer(new Promise((resolve, reject) => {
      const req = session.request({ ':path': '/api/v1/bootstrap' });
      req.on('response', resolve);
      req.on('error', reject);
      req.on('close', () => reject(new Error('closed without an answer')));
      req.end();
    }));
    session.destroy();
    assertOk(await bootstrap());
  });

  test('a rule can be bound to one listener and cleared', async () => {
    await panel.rule({ path: '/bootstrap', listener: 'primary', preset: 'server_error' });
    assertServiceError(await bootstrap(), 500, 'INTERNAL');
    assertOk(await bootstrap(panel.fallback));
    await panel.control('POST', '/rules/clear', {});
    assertOk(await bootstrap());
  });

  test('an unknown rule field is refused, so a typo cannot pass silently', async () => {
    const res = await panel.fetch(`${panel.controlOrigin}/__control/rules`,
      { method: 'POST', body: { path: '/me', stauts: 500 }, headers: { 'Content-Type': 'application/json' } });
    assert.equal(res.status, 400);
    assert.match(res.json.message, /stauts/);
  });
});

describe('listeners', () => {
  const setMode = (which, mode, origin) => panel.control('POST', '/listener', { which, mode }, origin);

  test('primary down refuses connections while the fallback answers', async () => {
    await setMode('primary', 'down');
    try {
      await assertNoAnswer(bootstrap(), 'ECONNREFUSED');
      assertOk(await bootstrap(panel.fallback));
    } finally {
      await setMode('primary', 'up');
    }
    assertOk(await bootstrap());
  });

  test('both down: both refuse, the control listener still answers', async () => {
    await setMode('both', 'down');
    try {
      await assertNoAnswer(bootstrap(), 'ECONNREFUSED');
      await assertNoAnswer(bootstrap(panel.fallback), 'ECONNREFUSED');
      assert.ok((await panel.control('GET', '/info')).primary);
    } finally {
      await setMode('both', 'up');
    }
    assertOk(await bootstrap());
    assertOk(await bootstrap(panel.fallback));
  });

  test('drop accepts connections and leaves every request unanswered, but not control calls', async () => {
    await setMode('fallback', 'drop');
    try {
      await assertNoAnswer(bootstrap(panel.fallback));
      assert.equal((await panel.control('GET', '/info', undefined, panel.fallbackOrigin)).fallback, panel.fallback);
    } finally {
      await setMode('fallback', 'up');
    }
  });

  test('a listener can take itself down and still answer that control call', async () => {
    const answer = await setMode('primary', 'down', panel.primaryOrigin);
    assert.deepEqual(answer.listeners, [{ name: 'primary', mode: 'down' }]);
    try {
      await assertNoAnswer(bootstrap(), 'ECONNREFUSED');
    } finally {
      await setMode('primary', 'up');
    }
  });

  test('both API listeners speak HTTP/2 when the client offers it, bodies included', async () => {
    const d = new Device();
    const res = await h2request(panel.fallbackOrigin, {
      method: 'POST',
      path: '/api/v1/auth/login',
      headers: { ...d.headers(), 'content-type': 'application/json; charset=utf-8' },
      body: d.loginBody('demo', 'demo1234'),
      ca: panel.ca.caPem,
    });
    assert.equal(res.status, 200, res.text);
    assert.equal(res.json.user.username, 'demo');
    const [last] = (await panel.requests('?path=/auth/login&listener=fallback')).slice(-1);
    assert.equal(last.http_version, '2.0');
    assert.equal(last.headers['x-device-id'], d.deviceKey);
  });
});

describe('maintenance and announcements', () => {
  test('bootstrap reports maintenance; with block set other calls answer 503', async () => {
    const notice = { enabled: true, mode: 'full', title: '系统维护', content: '今晚 23:00-24:00 维护', until: '2030-01-01T00:00:00Z' };
    await panel.control('POST', '/maintenance', notice);
    try {
      assert.deepEqual(assertOk(await bootstrap()).maintenance, notice);
      const d = new Device();
      await d.login(panel, 'demo', 'demo1234');
      assertOk(await d.call(panel, 'GET', '/me'));

      await panel.control('POST', '/maintenance', { block: true });
      const res = await d.call(panel, 'GET', '/me');
      assertServiceError(res, 503, 'MAINTENANCE');
      assert.equal(res.json.message, notice.content);
      assertOk(await bootstrap());
      assert.equal(assertOk(await d.call(panel, 'GET', '/app/version?version_code=62&platform=linux')), null);
    } finally {
      await panel.control('POST', '/maintenance', { enabled: false, block: false });
    }
  });

  test('announcements are replaced as given', async () => {
    const list = [{ id: 7, title: '新节点上线', content: '新增东京节点', force_display: true }];
    await panel.control('POST', '/announcements', { announcements: list });
    assert.deepEqual(assertOk(await bootstrap()).announcements, list);
  });
});

describe('request record and routing', () => {
  test('records method, path, headers and body text of each call', async () => {
    const d = new Device();
    await d.login(panel, 'demo', 'demo1234');
    const since = (await panel.requests()).at(-1).seq;
    assertOk(await d.call(panel, 'GET', '/me'));
    assertOk(await d.call(panel, 'POST', '/session/connect', {}));

    const seen = await panel.requests(`?since=${since}`);
    assert.deepEqual(seen.map((r) => [r.method, r.path, r.status]),
      [['GET', '/api/v1/me', 200], ['POST', '/api/v1/session/connect', 200]]);
    const [me, connect] = seen;
    assert.equal(me.headers['x-device-id'], d.deviceKey);
    assert.equal(me.headers['x-client-version'], '2.1.7');
    assert.equal(me.headers['x-client-user'], 'demo');
    assert.equal(me.headers.authorization, `Bearer ${d.token}`);
    assert.equal(me.headers['content-type'], undefined);
    assert.equal(me.body_text, '');
    assert.equal(me.username, 'demo');
    assert.equal(connect.body_text, '{}');
    assert.equal(connect.headers['content-type'], 'application/json; charset=utf-8');
  });

  test('unknown paths answer 404, known paths with another method 405', async () => {
    const d = new Device();
    assertServiceError(await d.call(panel, 'GET', '/no/such/thing'), 404, 'NOT_FOUND');
    assertServiceError(await d.call(panel, 'GET', '/auth/login'), 405, 'METHOD_NOT_ALLOWED');
  });

  test('reset brings back the seeded world', async () => {
    await panel.control('POST', '/accounts', { username: 'temporary', email: 'temp@example.test', password: 'pass-word1' });
    await panel.rule({ path: '/bootstrap', preset: 'server_error' });
    await panel.control('POST', '/listener', { which: 'fallback', mode: 'down' });
    await panel.reset();
    const gone = await panel.fetch(`${panel.controlOrigin}/__control/accounts?username=temporary`);
    assert.equal(gone.status, 404);
    assertOk(await bootstrap());
    assertOk(await bootstrap(panel.fallback));
    assert.deepEqual((await panel.requests()).map((r) => r.listener), ['primary', 'fallback'],
      'only the calls after the reset are on record');
  });
});

describe('loopback-only control', () => {
  const addresses = [
    ['127.0.0.1', true], ['127.0.0.2', true], ['::1', true], ['::ffff:127.0.0.1', true],
    ['192.0.2.2', false], ['::ffff:10.0.0.1', false], ['128.0.0.1', false], ['fe80::1', false], [undefined, false],
  ];
  for (const [address, want] of addresses) {
    test(`${address} ${want ? 'is' : 'is not'} loopback`, () => assert.equal(isLoopback(address), want));
  }

  const external = Object.values(os.networkInterfaces()).flat()
    .find((a) => a && a.family === 'IPv4' && !a.internal);
  test('a peer on a non-loopback address gets 403 from the control endpoint but the API',
    { skip: external ? false : 'no non-loopback IPv4 address on this machine' }, async () => {
      const other = await startPanel(['--fallback-host', external.address, '--control-port', 'off']);
      try {
        const base = `https://${external.address}:${other.fallback.split(':')[2].split('/')[0]}`;
        const opts = { servername: 'localhost' };
        const control = await other.fetch(`${base}/__control/info`, opts);
        assert.equal(control.status, 403);
        assert.equal((await other.fetch(`${base}/api/v1/bootstrap`, opts)).status, 200);
      } finally {
        await other.stop();
      }
    });
});
