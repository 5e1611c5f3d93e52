'use strict';
// Accounts over real HTTPS: signed login, one device per account, e-mail
// codes, registration, password reset and change, sign-out.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startPanel, Device } = require('../testing/harness');
const { assertServiceError, assertOk } = require('../testing/expect');

let panel;
before(async () => { panel = await startPanel(); });
after(() => panel && panel.stop());

let emailSeq = 0;
function freshEmail() {
  emailSeq += 1;
  return `user${process.pid}x${emailSeq}@example.test`;
}

function p384Spki() {
  return crypto.generateKeyPairSync('ec', { namedCurve: 'secp384r1' }).publicKey
    .export({ format: 'der', type: 'spki' }).toString('base64');
}

describe('signed login', () => {
  test('answers the login record and flags an account that must change its password', async () => {
    const demo = await new Device().login(panel, 'demo', 'demo1234');
    assert.deepEqual(Object.keys(demo).sort(), ['access_token', 'expires_at', 'kicked_previous', 'user']);
    assert.match(demo.access_token, /^[0-9a-f]{64}$/);
    assert.ok(Date.parse(demo.expires_at) > Date.now());
    assert.deepEqual(demo.user, { username: 'demo', must_change_password: false });
    assert.equal(demo.kicked_previous, false);

    const fresh = await new Device().login(panel, 'fresh', 'fresh1234');
    assert.equal(fresh.user.must_change_password, true);
  });

  // Each case starts from a correct login body of a new device and spoils one
  // thing about it.
  const now = () => Math.floor(Date.now() / 1000);
  const refused = [
    ['wrong password', (d) => d.loginBody('demo', 'demo12345'), 401, 'INVALID_CREDENTIALS'],
    ['unknown user', (d) => d.loginBody('nobody', 'demo1234'), 401, 'INVALID_CREDENTIALS'],
    ['disabled account', (d) => d.loginBody('disabled', 'disabled123'), 403, 'ACCOUNT_DISABLED'],
    ['time 10 minutes behind', (d) => d.loginBody('demo', 'demo1234', { timestamp: now() - 600 }), 403, 'CLOCK_SKEW'],
    ['time in milliseconds', (d) => d.loginBody('demo', 'demo1234', { timestamp: Date.now() }), 403, 'CLOCK_SKEW'],
    ['time sent as text', (d) => ({ ...d.loginBody('demo', 'demo1234'), timestamp: String(now()) }), 400, 'INVALID_PARAMS'],
    ['signature over another time', (d) => ({ ...d.loginBody('demo', 'demo1234'), timestamp: now() - 1 }), 403, 'BAD_SIGNATURE'],
    ['signature over another device key', (d) => {
      const body = d.loginBody('demo', 'demo1234');
      return { ...body, device: { ...body.device, device_key: crypto.randomBytes(16).toString('hex') } };
    }, 403, 'BAD_SIGNATURE'],
    ['signature by a key other than the presented one', (d) => {
      const other = new Device();
      other.deviceKey = d.deviceKey;
      return { ...other.loginBody('demo', 'demo1234'), device: d.description() };
    }, 403, 'BAD_SIGNATURE'],
    ['signature as raw r||s instead of DER', (d) => {
      const body = d.loginBody('demo', 'demo1234');
      const text = `login|demo|${d.deviceKey}|${body.timestamp}`;
      const raw = crypto.sign('sha256', Buffer.from(text), { key: d.signing.privateKey, dsaEncoding: 'ieee-p1363' });
      return { ...body, signature: raw.toString('base64') };
    }, 403, 'BAD_SIGNATURE'],
    ['signing key on P-384', (d) => {
      const body = d.loginBody('demo', 'demo1234');
      return { ...body, device: { ...body.device, signing_public_key: p384Spki() } };
    }, 400, 'INVALID_DEVICE'],
    ['device description without android_version', (d) => {
      const body = d.loginBody('demo', 'demo1234');
      const { android_version: _dropped, ...device } = body.device;
      return { ...body, device };
    }, 400, 'INVALID_DEVICE'],
    ['platform spelled "Windows"', (d) => {
      const body = d.loginBody('demo', 'demo1234');
      return { ...body, device: { ...body.device, platform: 'Windows' } };
    }, 400, 'INVALID_PLATFORM'],
  ];
  for (const [name, makeBody, status, code] of refused) {
    test(`refuses: ${name}`, async () => {
      const d = new Device();
      const res = await d.call(panel, 'POST', '/auth/login', makeBody(d), { auth: false });
      assertServiceError(res, status, code);
    });
  }

  test('refuses a body that is not JSON, or not declared as JSON', async () => {
    const d = new Device();
    assertServiceError(await d.call(panel, 'POST', '/auth/login', '{"username":', { auth: false }), 400, 'BAD_JSON');
    const res = await d.call(panel, 'POST', '/auth/login', JSON.stringify(d.loginBody('demo', 'demo1234')),
      { auth: false, headers: { 'Content-Type': 'text/plain' } });
    assertServiceError(res, 415, 'UNSUPPORTED_MEDIA_TYPE');
  });

  test('the signature covers the user name exactly as sent, blanks included', async () => {
    const d = new Device();
    const body = d.loginBody(' demo ', 'demo1234');
    const ok = assertOk(await d.call(panel, 'POST', '/auth/login', body, { auth: false }));
    assert.equal(ok.user.username, 'demo');

    const trimmedSig = d.loginBody('demo', 'demo1234');
    const res = await d.call(panel, 'POST', '/auth/login', { ...trimmedSig, username: ' demo ' }, { auth: false });
    assertServiceError(res, 403, 'BAD_SIGNATURE');
  });

  test('a login body cannot be replayed', async () => {
    const d = new Device();
    const body = d.loginBody('demo', 'demo1234');
    assertOk(await d.call(panel, 'POST', '/auth/login', body, { auth: false }));
    assertServiceError(await d.call(panel, 'POST', '/auth/login', body, { auth: false }), 403, 'REPLAYED_LOGIN');
  });

  test('a device keeps the signing key it registered until the device is reset', async () => {
    const d = new Device();
    await d.login(panel, 'demo', 'demo1234');
    const impostor = new Device();
    impostor.deviceKey = d.deviceKey;
    const res = await impostor.call(panel, 'POST', '/auth/login', impostor.loginBody('demo', 'demo1234'), { auth: false });
    assertServiceError(res, 403, 'DEVICE_KEY_MISMATCH');

    await panel.control('POST', '/devices/reset', { device_key: d.deviceKey });
    await impostor.login(panel, 'demo', 'demo1234');
  });

  test('the login registers both public keys of the device', async () => {
    const d = new Device();
    await d.login(panel, 'vip', 'vip12345');
    const view = await panel.control('GET', '/accounts?username=vip');
    const device = view.devices.find((x) => x.device_key === d.deviceKey);
    assert.equal(device.signing_public_key, d.signingPublic);
    assert.equal(device.kx_public_key, d.kxPublic);
    assert.deepEqual(device.description, d.description());
  });
});

describe('one device per account', () => {
  test('a second device pushes the first out; its token answers 401 from then on', async () => {
    const username = `u${crypto.randomBytes(4).toString('hex')}`;
    await panel.control('POST', '/accounts', { username, email: freshEmail(), password: 'first-pass' });
    const first = new Device();
    const second = new Device();
    assert.equal((await first.login(panel, username, 'first-pass')).kicked_previous, false);
    assertOk(await first.call(panel, 'GET', '/me'));

    assert.equal((await second.login(panel, username, 'first-pass')).kicked_previous, true);
    assertServiceError(await first.call(panel, 'GET', '/me'), 401, 'TOKEN_KICKED');
    assertOk(await second.call(panel, 'GET', '/me'));
  });

  test('signing in again on the same device replaces the token without a kick', async () => {
    const d = new Device();
    await d.login(panel, 'demo', 'demo1234');
    const oldToken = d.token;
    assert.equal((await d.login(panel, 'demo', 'demo1234')).kicked_previous, false);
    const stale = new Device();
    stale.token = oldToken;
    assertServiceError(await stale.call(panel, 'GET', '/me'), 401, 'TOKEN_REVOKED');
  });

  test('calls with a token answer 401 without one, or with one the panel never issued', async () => {
    const d = new Device();
    assertServiceError(await d.call(panel, 'GET', '/me'), 401, 'UNAUTHORIZED');
    d.token = 'f'.repeat(64);
    assertServiceError(await d.call(panel, 'GET', '/quota'), 401, 'TOKEN_INVALID');
  });

  test('an expired token answers 401', async () => {
    await panel.control('POST', '/settings', { token_ttl_s: 0 });
    try {
      const d = new Device();
      await d.login(panel, 'demo', 'demo1234');
      assertServiceError(await d.call(panel, 'GET', '/me'), 401, 'TOKEN_EXPIRED');
    } finally {
      await panel.control('POST', '/settings', { token_ttl_s: 86400 });
    }
  });
});

describe('e-mail codes and registration', () => {
  test('registers with the mailed code and signs in with the new password', async () => {
    const email = freshEmail();
    const d = new Device();
    const sent = assertOk(await d.call(panel, 'POST', '/auth/send-code', { email, purpose: 'register' }, { auth: false }));
    assert.equal(typeof sent.message, 'string');
    const code = await panel.lastCode(email);
    assert.match(code, /^\d{6}$/);

    const username = `u${crypto.randomBytes(4).toString('hex')}`;
    const body = { email, code, username, password: 'secret-pass', device: d.description({ registering: true }) };
    const wrong = { ...body, code: code === '000000' ? '000001' : '000000' };
    assertServiceError(await d.call(panel, 'POST', '/auth/register', wrong, { auth: false }), 400, 'INVALID_CODE');

    const reg = assertOk(await d.call(panel, 'POST', '/auth/register', body, { auth: false }));
    assert.deepEqual(reg.user, { username, must_change_password: false });
    d.token = reg.access_token;
    assert.equal(assertOk(await d.call(panel, 'GET', '/me')).email, email);

    // The device had no signing key at registration; its first login brings it.
    await d.login(panel, username, 'secret-pass');
    assertServiceError(await d.call(panel, 'POST', '/auth/register', body, { auth: false }), 409, 'EMAIL_TAKEN');
  });

  const sendRefused = [
    ['register for an address in use', { email: 'demo@kelvora.test', purpose: 'register' }, 409, 'EMAIL_TAKEN'],
    ['reset for an unknown address', { email: 'nobody@example.test', purpose: 'reset' }, 404, 'EMAIL_NOT_FOUND'],
    ['an unknown purpose', { email: 'x@example.test', purpose: 'login' }, 400, 'INVALID_PURPOSE'],
    ['a malformed address', { email: 'not-an-address', purpose: 'register' }, 400, 'INVALID_EMAIL'],
  ];
  for (const [name, body, status, code] of sendRefused) {
    test(`send-code refuses ${name}`, async () => {
      assertServiceError(await new Device().call(panel, 'POST', '/auth/send-code', body, { auth: false }), status, code);
    });
  }

  test('a second code within the cool-down answers 429', async () => {
    const email = freshEmail();
    const d = new Device();
    assertOk(await d.call(panel, 'POST', '/auth/send-code', { email, purpose: 'register' }, { auth: false }));
    const res = await d.call(panel, 'POST', '/auth/send-code', { email, purpose: 'register' }, { auth: false });
    assertServiceError(res, 429, 'CODE_TOO_FREQUENT');
  });

  test('registration refusals', async () => {
    const d = new Device();
    const base = { email: freshEmail(), code: '123456', username: 'okname', password: 'secret-pass',
      device: d.description({ registering: true }) };
    const cases = [
      [{ username: 'a b' }, 400, 'INVALID_USERNAME'],
      [{ password: 'short' }, 400, 'WEAK_PASSWORD'],
      [{ username: 'demo' }, 409, 'USERNAME_TAKEN'],
      [{ device: { ...base.device, kx_public_key: '' } }, 400, 'INVALID_DEVICE'],
      [{}, 400, 'INVALID_CODE'], // no code was ever sent to this address
    ];
    for (const [change, status, code] of cases) {
      assertServiceError(await d.call(panel, 'POST', '/auth/register', { ...base, ...change }, { auth: false }), status, code);
    }
  });

  test('a code dies after five wrong tries and when it expires', async () => {
    const d = new Device();
    const email = freshEmail();
    await d.call(panel, 'POST', '/auth/send-code', { email, purpose: 'register' }, { auth: false });
    const code = await panel.lastCode(email);
    const body = { email, username: `u${crypto.randomBytes(4).toString('hex')}`, password: 'secret-pass',
      device: d.description({ registering: true }) };
    const wrong = code === '999999' ? '999998' : '999999';
    for (let i = 0; i < 5; i++) await d.call(panel, 'POST', '/auth/register', { ...body, code: wrong }, { auth: false });
    assertServiceError(await d.call(panel, 'POST', '/auth/register', { ...body, code }, { auth: false }), 400, 'INVALID_CODE');

    await panel.control('POST', '/settings', { code_ttl_s: 0 });
    try {
      const email2 = freshEmail();
      await d.call(panel, 'POST', '/auth/send-code', { email: email2, purpose: 'register' }, { auth: false });
      const res = await d.call(panel, 'POST', '/auth/register',
        { ...body, email: email2, code: await panel.lastCode(email2) }, { auth: false });
      assertServiceError(res, 400, 'INVALID_CODE');
    } finally {
      await panel.control('POST', '/settings', { code_ttl_s: 600 });
    }
  });
});

describe('password reset, change and sign-out', () => {
  async function newAccount(password = 'first-pass') {
    const username = `u${crypto.randomBytes(4).toString('hex')}`;
    const email = freshEmail();
    await panel.control('POST', '/accounts', { username, email, password });
    const d = new Device();
    await d.login(panel, username, password);
    return { d, username, email };
  }

  test('reset with the mailed code: new password works, old login is gone, the code is spent', async () => {
    const { d, username, email } = await newAccount();
    assertOk(await d.call(panel, 'POST', '/auth/send-code', { email, purpose: 'reset' }, { auth: false }));
    const code = await panel.lastCode(email);
    const body = { email, code, new_password: 'second-pass' };
    const done = assertOk(await d.call(panel, 'POST', '/auth/reset-password', body, { auth: false }));
    assert.equal(done.username, username);
    assertServiceError(await d.call(panel, 'GET', '/me'), 401, 'TOKEN_REVOKED');
    await new Device().login(panel, username, 'second-pass');
    assertServiceError(await d.call(panel, 'POST', '/auth/reset-password', body, { auth: false }), 400, 'INVALID_CODE');
  });

  test('change-password refusals', async () => {
    const { d } = await newAccount();
    const cases = [
      [{ old_password: 'wrong-pass', new_password: 'next-pass1', confirm_password: 'next-pass1' }, 'WRONG_PASSWORD'],
      [{ old_password: 'first-pass', new_password: 'next-pass1', confirm_password: 'next-pass2' }, 'PASSWORD_MISMATCH'],
      [{ old_password: 'first-pass', new_password: 'short', confirm_password: 'short' }, 'WEAK_PASSWORD'],
      [{ old_password: 'first-pass', new_password: 'first-pass', confirm_password: 'first-pass' }, 'SAME_PASSWORD'],
    ];
    for (const [body, code] of cases) {
      assertServiceError(await d.call(panel, 'POST', '/auth/change-password', body), 400, code);
    }
  });

  test('a changed password clears must_change_password and keeps the login', async () => {
    const username = `u${crypto.randomBytes(4).toString('hex')}`;
    await panel.control('POST', '/accounts', { username, email: freshEmail(), password: 'first-pass', must_change_password: true });
    const d = new Device();
    assert.equal((await d.login(panel, username, 'first-pass')).user.must_change_password, true);
    const body = { old_password: 'first-pass', new_password: 'next-pass1', confirm_password: 'next-pass1' };
    assertOk(await d.call(panel, 'POST', '/auth/change-password', body));
    assertOk(await d.call(panel, 'GET', '/me'));
    assert.equal((await new Device().login(panel, username, 'next-pass1')).user.must_change_password, false);
  });

  test('logout without a body ends the login', async () => {
    const { d } = await newAccount();
    assertOk(await d.call(panel, 'POST', '/auth/logout'));
    assertServiceError(await d.call(panel, 'GET', '/me'), 401, 'TOKEN_REVOKED');
  });
});
