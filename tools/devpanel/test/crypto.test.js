'use strict';
// The sealing side of the node description envelope against the device-side
// opener of the test harness, which carries its own copy of the labels.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { ENVELOPE_HKDF_SALT, ENVELOPE_HKDF_INFO, sealEnvelope, parseP256PublicKey } = require('../lib/crypto');
const { Device, DEVICE_HKDF_SALT, DEVICE_HKDF_INFO } = require('../testing/harness');

test('the HKDF labels have the agreed sizes and are the ones the README gives the client', () => {
  for (const [label, bytes] of [[ENVELOPE_HKDF_SALT, 27], [ENVELOPE_HKDF_INFO, 11]]) {
    assert.equal(Buffer.byteLength(label, 'utf8'), bytes, label);
    assert.match(label, /^[\x20-\x7e]+$/, 'printable ASCII only');
  }
  assert.deepEqual([ENVELOPE_HKDF_SALT, ENVELOPE_HKDF_INFO], [DEVICE_HKDF_SALT, DEVICE_HKDF_INFO]);
  const readme = fs.readFileSync(path.join(__dirname, '..', 'README.md'), 'utf8');
  assert.ok(readme.includes(`\`${ENVELOPE_HKDF_SALT}\``), 'README names the salt');
  assert.ok(readme.includes(`\`${ENVELOPE_HKDF_INFO}\``), 'README names the info label');
});

test('a sealed description opens on the device to the exact text, fresh key and nonce each time', () => {
  const device = new Device();
  const text = JSON.stringify({ server: '203.0.113.7', port: 443, remark: '香港 01' });
  const kx = parseP256PublicKey(device.kxPublic);
  const a = sealEnvelope(kx, text);
  const b = sealEnvelope(kx, text);
  assert.equal(device.openEnvelope(a), text);
  assert.equal(device.openEnvelope(b), text);
  assert.notEqual(a.ephemeral_public_key, b.ephemeral_public_key);
  assert.notEqual(a.nonce, b.nonce);
  assert.equal(Buffer.from(a.ciphertext, 'base64').length, Buffer.byteLength(text) + 16, 'ciphertext then 16-byte tag');
});

test('another device cannot open it', () => {
  const text = '{"server":"127.0.0.1"}';
  const sealed = sealEnvelope(parseP256PublicKey(new Device().kxPublic), text);
  assert.throws(() => new Device().openEnvelope(sealed), /unable to authenticate|Unsupported state/);
});

test('a key published in another text form is refused before it is used', () => {
  const key = crypto.generateKeyPairSync('ec', { namedCurve: 'prime256v1' }).publicKey;
  const der = key.export({ format: 'der', type: 'spki' });
  assert.doesNotThrow(() => parseP256PublicKey(der.toString('base64')));
  for (const text of [der.toString('base64').replace(/=+$/, ''), der.toString('base64url'), der.toString('hex'), '']) {
    assert.throws(() => parseP256PublicKey(text), /base64/, JSON.stringify(text));
  }
});
