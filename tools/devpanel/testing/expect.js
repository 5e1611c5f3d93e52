'use strict';
// Assertions shared by the panel's tests.

const assert = require('node:assert/strict');

// A failure in the service's error shape: the given status, the given
// "error" code and a non-empty "message" text.
function assertServiceError(res, status, code) {
  assert.equal(res.status, status, `expected ${status} ${code}, got ${res.status} ${res.text}`);
  assert.ok(res.json && typeof res.json === 'object', `error body is not JSON: ${res.text}`);
  assert.equal(res.json.error, code, res.text);
  assert.equal(typeof res.json.message, 'string');
  assert.notEqual(res.json.message, '');
}

function assertOk(res) {
  assert.equal(res.status, 200, res.text);
  return res.json;
}

module.exports = { assertServiceError, assertOk };
