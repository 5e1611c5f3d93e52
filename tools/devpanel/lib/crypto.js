'use strict';
// Service side of the device crypto: checking login signatures and sealing
// node descriptions for one device. Written from the primitives' standards,
// not from the client's code, so a mistake made on both sides the same way
// cannot hide behind a passing test.

const crypto = require('node:crypto');

// HKDF labels of the sealed node description. The client carries the same two
// byte strings; changing either one breaks every sealed connect answer.
const ENVELOPE_HKDF_SALT = 'KelvoraVPN/node-config/v1.0'; // 27 bytes
const ENVELOPE_HKDF_INFO = 'envelope-v1'; // 11 bytes

const NONCE_BYTES = 12;
const P256_SPKI_BYTES = 91; // id-ecPublicKey, prime256v1, uncompressed point

class KeyFormatError extends Error {}

// Standard alphabet with padding only; Buffer.from(..., 'base64') would accept
// URL-safe or unpadded text and hide a client that sends the wrong form.
const STRICT_B64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

function decodeStrictBase64(text) {
  if (typeof text !== 'string' || text === '' || !STRICT_B64.test(text)) return null;
  return Buffer.from(text, 'base64');
}

// Accepts exactly the public-key text form devices publish: base64 of a DER
// SubjectPublicKeyInfo of a P-256 key with an uncompressed point.
function parseP256PublicKey(text) {
  const der = decodeStrictBase64(text);
  if (!der) throw new KeyFormatError('not standard padded base64');
  let key;
  try {
    key = crypto.createPublicKey({ key: der, format: 'der', type: 'spki' });
  } catch (err) {
    throw new KeyFormatError(`not a SubjectPublicKeyInfo: ${err.message}`);
  }
  if (key.asymmetricKeyType !== 'ec') throw new KeyFormatError(`not an EC key (${key.asymmetricKeyType})`);
  const curve = key.asymmetricKeyDetails && key.asymmetricKeyDetails.namedCurve;
  if (curve !== 'prime256v1') throw new KeyFormatError(`curve ${curve} is not P-256`);
  if (der.length !== P256_SPKI_BYTES || !key.export({ format: 'der', type: 'spki' }).equals(der)) {
    throw new KeyFormatError('not the canonical uncompressed encoding');
  }
  return key;
}

// ECDSA-SHA256 over the exact bytes of the signed text; the signature must be
// the DER SEQUENCE of r and s (a raw r||s signature does not verify).
function verifyLoginSignature(publicKey, signedText, signatureB64) {
  const sig = decodeStrictBase64(signatureB64);
  if (!sig) return false;
  try {
    return crypto.verify('sha256', Buffer.from(signedText, 'utf8'), { key: publicKey, dsaEncoding: 'der' }, sig);
  } catch {
    return false;
  }
}

function contentKey(sharedSecret) {
  return Buffer.from(crypto.hkdfSync('sha256', sharedSecret, ENVELOPE_HKDF_SALT, ENVELOPE_HKDF_INFO, 32));
}

function spkiB64(publicKey) {
  return publicKey.export({ format: 'der', type: 'spki' }).toString('base64');
}

function aesGcmSeal(key, nonce, plaintext) {
  const cipher = crypto.createCipheriv('aes-256-gcm', key, nonce);
  return Buffer.concat([cipher.update(Buffer.from(plaintext, 'utf8')), cipher.final(), cipher.getAuthTag()]);
}

// Seals plaintext to the device's kx public key with a fresh ephemeral P-256
// key: ECDH x-coordinate -> HKDF-SHA256 -> AES-256-GCM, ciphertext || tag.
function sealEnvelope(kxPublicKey, plaintext, { nonceBytes = NONCE_BYTES } = {}) {
  const eph = crypto.generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
  const shared = crypto.diffieHellman({ privateKey: eph.privateKey, publicKey: kxPublicKey });
  const nonce = crypto.randomBytes(nonceBytes);
  return {
    ephemeral_public_key: spkiB64(eph.publicKey),
    nonce: nonce.toString('base64'),
    ciphertext: aesGcmSeal(contentKey(shared), nonce, plaintext).toString('base64'),
  };
}

let cachedRsaKey = null;
function rsaPublicKey() {
  if (!cachedRsaKey) cachedRsaKey = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 }).publicKey;
  return cachedRsaKey;
}

function flipByte(b64, index) {
  const buf = Buffer.from(b64, 'base64');
  const i = index < 0 ? buf.length + index : index;
  buf[i] ^= 0x01;
  return buf.toString('base64');
}

// Deliberately broken envelopes, so the client's failure paths can be driven
// from a real connect answer.
const ENVELOPE_VARIANTS = {
  sealed: (kx, text) => sealEnvelope(kx, text),
  sealed_tampered_ciphertext: (kx, text) => {
    const env = sealEnvelope(kx, text);
    return { ...env, ciphertext: flipByte(env.ciphertext, 0) };
  },
  sealed_tampered_tag: (kx, text) => {
    const env = sealEnvelope(kx, text);
    return { ...env, ciphertext: flipByte(env.ciphertext, -1) };
  },
  sealed_rsa_ephemeral: (kx, text) => ({ ...sealEnvelope(kx, text), ephemeral_public_key: spkiB64(rsaPublicKey()) }),
  sealed_p384_ephemeral: (kx, text) => {
    const p384 = crypto.generateKeyPairSync('ec', { namedCurve: 'secp384r1' });
    return { ...sealEnvelope(kx, text), ephemeral_public_key: spkiB64(p384.publicKey) };
  },
  sealed_nonce_16: (kx, text) => sealEnvelope(kx, text, { nonceBytes: 16 }),
  sealed_incomplete: (kx, text) => ({ ...sealEnvelope(kx, text), nonce: '' }),
  sealed_not_json: (kx) => sealEnvelope(kx, 'this is not a JSON object'),
};

module.exports = {
  ENVELOPE_HKDF_SALT,
  ENVELOPE_HKDF_INFO,
  ENVELOPE_VARIANTS,
  KeyFormatError,
  parseP256PublicKey,
  verifyLoginSignature,
  sealEnvelope,
};
