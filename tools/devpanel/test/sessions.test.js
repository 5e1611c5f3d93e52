'use strict';
// Device keys, node list and connection sessions over real HTTPS: sealed and
// plain node descriptions, heartbeats the service can end, traffic reports.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { startPanel, Device, tempDir } = require('../testing/harness');
const { assertServiceError, assertOk } = require('../testing/expect');

const NODE_UUID = '0b6a5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d';

let panel;
before(async () => {
  const nodeConfig = path.join(tempDir('devpanel-node-'), 'node.json');
  fs.writeFileSync(nodeConfig, JSON.stringify({ security: 'tls', sni: 'node.example.test' }));
  panel = await startPanel(['--node-address', '127.0.0.9', '--node-port', '20443', '--node-uuid', NODE_UUID,
    '--node-config', nodeConfig]);
});
after(() => panel && panel.stop());

const EXPECTED_DESCRIPTION = {
  server: '127.0.0.9', port: 20443, uuid: NODE_UUID, encryption: 'none', transport: 'tcp',
  security: 'tls', sni: 'node.example.test',
};

// A signed-in device on an account of its own, so tests do not push each
// other's logins out.
async function signedIn({ tier = 'basic', password = 'pass-word1', ...extra } = {}) {
  const username = `s${crypto.randomBytes(5).toString('hex')}`;
  await panel.control('POST', '/accounts', { username, email: `${username}@example.test`, password, tier, ...extra });
  const d = new Device();
  await d.login(panel, username, password);
  return d;
}

async function connect(d, body = {}) {
  return d.call(panel, 'POST', '/session/connect', body);
}

function keyText(type, options) {
  return crypto.generateKeyPairSync(type, options).publicKey.export({ format: 'der', type: 'spki' }).toString('base64');
}

// The same P-256 key, its point written in the 33-byte compressed form.
function compressedP256Spki() {
  const ecdh = crypto.createECDH('prime256v1');
  ecdh.generateKeys();
  const prefix = Buffer.from('3039301306072a8648ce3d020106082a8648ce3d030107032200', 'hex');
  return Buffer.concat([prefix, ecdh.getPublicKey(null, 'compressed')]).toString('base64');
}

// A key whose standard base64 holds '+' or '/', so the URL-safe spelling really differs.
function urlSafeKeyText() {
  for (;;) {
    const text = keyText('ec', { namedCurve: 'prime256v1' });
    if (/[+/]/.test(text)) return text.replace(/\+/g, '-').replace(/\//g, '_');
  }
}

describe('device kx key', () => {
  const refused = [
    ['not base64', 'not base64!'],
    ['URL-safe base64', urlSafeKeyText()],
    ['a compressed point', compressedP256Spki()],
    ['a P-384 key', keyText('ec', { namedCurve: 'secp384r1' })],
    ['an X25519 key', keyText('x25519')],
  ];
  for (const [name, text] of refused) {
    test(`refuses ${name}`, async () => {
      const d = await signedIn();
      assertServiceError(await d.call(panel, 'POST', '/device/kx', { kx_public_key: text }), 400, 'INVALID_KX_KEY');
    });
  }

  test('the connect answer is sealed to the most recently published key', async () => {
    const d = await signedIn();
    d.newKxKey();
    assert.deepEqual(assertOk(await d.call(panel, 'POST', '/device/kx', { kx_public_key: d.kxPublic })), { ok: true });
    const answer = assertOk(await connect(d));
    assert.deepEqual(Object.keys(answer).sort(), ['node_name', 'payload', 'session_id', 'session_token']);
    assert.equal(answer.payload.mode, 'sealed');
    assert.equal(answer.payload.ephemeral_public_key.length, 124);
    assert.equal(Buffer.from(answer.payload.nonce, 'base64').length, 12);
    const description = JSON.parse(d.openEnvelope(answer.payload));
    assert.deepEqual(description, { ...EXPECTED_DESCRIPTION, remark: answer.node_name });
  });

  test('a published key needs a login', async () => {
    const d = new Device();
    assertServiceError(await d.call(panel, 'POST', '/device/kx', { kx_public_key: d.kxPublic }), 401, 'UNAUTHORIZED');
  });
});

describe('node list', () => {
  test('locks the nodes above the account tier and shows switched-off nodes', async () => {
    const byId = (list) => Object.fromEntries(list.map((n) => [n.id, n]));
    const basic = assertOk(await (await signedIn()).call(panel, 'GET', '/nodes'));
    const nodes = byId(basic.nodes);
    assert.deepEqual(Object.keys(nodes[1]).sort(),
      ['active', 'enabled', 'group_id', 'group_name', 'group_tier', 'id', 'locked', 'name', 'role']);
    assert.deepEqual(basic.nodes.filter((n) => n.locked).map((n) => n.id), [4, 5]);
    assert.equal(nodes[3].enabled, false);
    assert.equal(nodes[1].role, 'PRIMARY');
    assert.deepEqual(basic.groups.map((g) => [g.id, g.locked, g.node_count]), [[1, false, 3], [2, true, 2]]);

    const premium = assertOk(await (await signedIn({ tier: 'premium' })).call(panel, 'GET', '/nodes'));
    assert.deepEqual(premium.nodes.filter((n) => n.locked), []);
  });
});

describe('connect', () => {
  test('without a node picks the lowest PRIMARY node the account may use', async () => {
    const answer = assertOk(await connect(await signedIn()));
    assert.equal(answer.node_name, '香港 01');
  });

  const refusedNodes = [
    [{ node_id: 3 }, 400, 'NODE_DISABLED'],
    [{ node_id: 4 }, 403, 'NODE_LOCKED'],
    [{ node_id: 99 }, 404, 'NODE_NOT_FOUND'],
    [{ node_id: 0 }, 400, 'INVALID_NODE'],
    [{ node_id: '1' }, 400, 'INVALID_NODE'],
  ];
  for (const [body, status, code] of refusedNodes) {
    test(`refuses node_id ${JSON.stringify(body.node_id)}`, async () => {
      assertServiceError(await connect(await signedIn(), body), status, code);
    });
  }

  test('a premium account may use a premium node', async () => {
    assert.equal(assertOk(await connect(await signedIn({ tier: 'premium' }), { node_id: 4 })).node_name, '美国 01');
  });

  const refusedAccounts = [
    ['expired', { expire_at: '2020-01-01T00:00:00Z' }, 'ACCOUNT_EXPIRED'],
    ['out of traffic', { limit_bytes: 1000, used_bytes: 1000 }, 'QUOTA_EXCEEDED'],
    ['still on its first password', { must_change_password: true }, 'PASSWORD_CHANGE_REQUIRED'],
  ];
  for (const [name, extra, code] of refusedAccounts) {
    test(`refuses an account ${name}`, async () => {
      assertServiceError(await connect(await signedIn(extra)), 403, code);
    });
  }

  test('plain payloads carry the description as an object or as JSON text', async () => {
    const d = await signedIn();
    await panel.rule({ path: '/session/connect', payload_mode: 'plain', times: 1 });
    await panel.rule({ path: '/session/connect', payload_mode: 'plain_string', times: 1 });
    const asObject = assertOk(await connect(d)).payload;
    const asText = assertOk(await connect(d)).payload;
    assert.equal(asObject.mode, 'plain');
    assert.deepEqual(asObject.config, { ...EXPECTED_DESCRIPTION, remark: '香港 01' });
    assert.equal(asText.mode, 'plain');
    assert.deepEqual(JSON.parse(asText.config), asObject.config);
    assert.equal(assertOk(await connect(d)).payload.mode, 'sealed', 'the rules were for one connect each');
  });

  // Each broken envelope must fail to open on the device in its own way.
  const broken = [
    ['sealed_tampered_ciphertext', /unable to authenticate|Unsupported state/],
    ['sealed_tampered_tag', /unable to authenticate|Unsupported state/],
    ['sealed_rsa_ephemeral', /bad ephemeral key type/],
    ['sealed_p384_ephemeral', /mismatching domain parameters/],
    ['sealed_nonce_16', /nonce of 16 bytes/],
  ];
  for (const [mode, error] of broken) {
    test(`${mode} does not open`, async () => {
      const d = await signedIn();
      await panel.rule({ path: '/session/connect', payload_mode: mode, times: 1 });
      const { payload } = assertOk(await connect(d));
      assert.throws(() => d.openEnvelope(payload), error);
    });
  }

  test('sealed_incomplete leaves the nonce empty and sealed_not_json opens to text that is no object', async () => {
    const d = await signedIn();
    await panel.rule({ path: '/session/connect', payload_mode: 'sealed_incomplete', times: 1 });
    await panel.rule({ path: '/session/connect', payload_mode: 'sealed_not_json', times: 1 });
    assert.equal(assertOk(await connect(d)).payload.nonce, '');
    const text = d.openEnvelope(assertOk(await connect(d)).payload);
    assert.throws(() => JSON.parse(text));
  });

  test('a node description changed through the control endpoint is served', async () => {
    await panel.control('POST', '/nodes', { id: 2, config: { transport: 'ws', path: '/tunnel' } });
    try {
      const d = await signedIn();
      const description = JSON.parse(d.openEnvelope(assertOk(await connect(d, { node_id: 2 })).payload));
      assert.equal(description.transport, 'ws');
      assert.equal(description.path, '/tunnel');
      assert.equal(description.uuid, NODE_UUID);
    } finally {
      await panel.control('POST', '/nodes', { id: 2, config: {}, replace_config: true });
    }
  });
});

describe('heartbeat and the end of a session', () => {
  const beat = (d, token) => d.call(panel, 'POST', '/session/heartbeat', { session_token: token });

  test('ok while the session lives; the ordered end is answered once, then "closed"', async () => {
    const d = await signedIn();
    const { session_token: token, session_id: id } = assertOk(await connect(d));
    assert.equal(assertOk(await beat(d, token)).state, 'ok');

    const ordered = await panel.control('POST', '/session-end',
      { session_token: token, state: 'kicked', reason: '账号已在另一台设备登录' });
    assert.deepEqual(ordered.sessions, [id]);
    assert.deepEqual(assertOk(await beat(d, token)), { state: 'kicked', reason: '账号已在另一台设备登录' });
    assert.equal(assertOk(await beat(d, token)).state, 'closed');

    const seen = (await panel.control('GET', `/heartbeats?session_token=${token}`)).heartbeats;
    assert.deepEqual(seen.map((h) => h.answer.state), ['ok', 'kicked', 'closed']);
    assert.equal(seen[0].username, d.username);
  });

  test('the reason is sent as ordered: left out, or blanks', async () => {
    for (const [reason, want] of [[null, { state: 'stop' }], ['   ', { state: 'stop', reason: '   ' }]]) {
      const d = await signedIn();
      const { session_token: token } = assertOk(await connect(d));
      await panel.control('POST', '/session-end', { username: d.username, state: 'stop', reason });
      assert.deepEqual(assertOk(await beat(d, token)), want);
    }
  });

  test('a kicked login answers 401 to its heartbeat', async () => {
    const d = await signedIn();
    const { session_token: token } = assertOk(await connect(d));
    assert.deepEqual(await panel.control('POST', '/kick', { username: d.username }), { revoked: 1 });
    assertServiceError(await beat(d, token), 401, 'TOKEN_REVOKED');
  });

  test("another account's session is not found", async () => {
    const owner = await signedIn();
    const { session_token: token } = assertOk(await connect(owner));
    assertServiceError(await beat(await signedIn(), token), 404, 'SESSION_NOT_FOUND');
  });

  test('a new connect ends the previous session; disconnect ends the current one', async () => {
    const d = await signedIn();
    const first = assertOk(await connect(d));
    const second = assertOk(await connect(d));
    assert.equal(assertOk(await beat(d, first.session_token)).state, 'closed');
    assert.equal(assertOk(await d.call(panel, 'GET', '/me')).session.session_id, second.session_id);

    assertOk(await d.call(panel, 'POST', '/session/disconnect', { session_token: second.session_token }));
    assert.equal(assertOk(await beat(d, second.session_token)).state, 'closed');
    assert.deepEqual(assertOk(await d.call(panel, 'GET', '/me')).session, { active: false });
  });
});

describe('traffic sync', () => {
  const sync = (d, body) => d.call(panel, 'POST', '/traffic/sync', body);

  test('accepts rising counters, refuses repeats, and charges the account', async () => {
    const d = await signedIn();
    const { session_token: token } = assertOk(await connect(d));
    assertOk(await sync(d, { session_token: token, counter: 1, upload_delta: 100, download_delta: 1000 }));
    // A report that failed on the way leaves a gap in the counters.
    assertOk(await sync(d, { session_token: token, counter: 3, upload_delta: 5, download_delta: 50 }));
    assertServiceError(await sync(d, { session_token: token, counter: 3, upload_delta: 1, download_delta: 1 }),
      409, 'STALE_COUNTER');

    const quota = assertOk(await d.call(panel, 'GET', '/quota'));
    assert.equal(quota.upload_bytes, 105);
    assert.equal(quota.download_bytes, 1050);
    // The members the client's home tiles read carry the charged traffic too.
    assert.equal(quota.unlimited, false);
    assert.equal(quota.remain_bytes, quota.quota_bytes - 1155);
    const { traffic } = assertOk(await d.call(panel, 'GET', '/me'));
    assert.deepEqual([traffic.today_bytes, traffic.month_bytes, traffic.total_bytes], [1155, 1155, 1155]);
    const seen = (await panel.control('GET', `/traffic?session_token=${token}`)).syncs;
    assert.deepEqual(seen.map((s) => [s.counter, s.upload_delta, s.download_delta, s.accepted]),
      [[1, 100, 1000, true], [3, 5, 50, true], [3, 1, 1, false]]);
  });

  const malformed = [
    ['counter as text', { counter: '1', upload_delta: 1, download_delta: 1 }],
    ['counter 0', { counter: 0, upload_delta: 1, download_delta: 1 }],
    ['negative delta', { counter: 1, upload_delta: -1, download_delta: 1 }],
    ['fractional delta', { counter: 1, upload_delta: 1.5, download_delta: 1 }],
    ['missing delta', { counter: 1, upload_delta: 1 }],
  ];
  for (const [name, fields] of malformed) {
    test(`refuses ${name}`, async () => {
      const d = await signedIn();
      const { session_token: token } = assertOk(await connect(d));
      assertServiceError(await sync(d, { session_token: token, ...fields }), 400, 'INVALID_PARAMS');
    });
  }

  test('refuses reports for a session that ended', async () => {
    const d = await signedIn();
    const { session_token: token } = assertOk(await connect(d));
    assertOk(await d.call(panel, 'POST', '/session/disconnect', { session_token: token }));
    assertServiceError(await sync(d, { session_token: token, counter: 1, upload_delta: 1, download_delta: 1 }),
      409, 'SESSION_CLOSED');
  });
});
