'use strict';
// Version descriptors per platform, new client builds, the core pack on every
// download address, shaped downloads (no length, broken off, slow) and the
// probe page.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { startPanel, Device, tempDir } = require('../testing/harness');
const { assertServiceError, assertOk } = require('../testing/expect');

const sha256 = (buf) => crypto.createHash('sha256').update(buf).digest('hex');

let panel;
let corePack;
before(async () => {
  corePack = crypto.randomBytes(300 * 1024);
  const file = path.join(tempDir('devpanel-pack-'), 'core.zip');
  fs.writeFileSync(file, corePack);
  panel = await startPanel(['--core-pack', file, '--downloads-port', '0', '--downloads-plain-port', '0']);
});
after(() => panel && panel.stop());

function askVersion(query, { base = panel.primary, platform = 'linux' } = {}) {
  return new Device({ platform }).call(panel, 'GET', `/app/version${query}`, undefined, { auth: false, base });
}

describe('version descriptor', () => {
  test('nothing newer: "null", or an empty body when so configured', async () => {
    await panel.control('POST', '/version', { platform: 'all', clear: true });
    assert.equal((await askVersion('?version_code=62&platform=linux')).text, 'null');
    await panel.control('POST', '/settings', { version_none_body: 'empty' });
    try {
      const res = await askVersion('?version_code=62&platform=windows', { platform: 'windows' });
      assert.equal(res.status, 200);
      assert.equal(res.text, '');
    } finally {
      await panel.control('POST', '/settings', { version_none_body: 'null' });
    }
  });

  test('an offer for one platform is never made to the other', async () => {
    await panel.control('POST', '/version', { platform: 'all', clear: true });
    await panel.control('POST', '/version', { platform: 'linux', version_code: 63, mandatory: true });
    const linux = assertOk(await askVersion('?version_code=62&platform=linux'));
    assert.deepEqual(Object.keys(linux).sort(), ['download_url', 'file_size', 'mandatory', 'minimum_version_code',
      'release_notes', 'sha256', 'version_code', 'version_name']);
    assert.equal(linux.version_code, 63);
    assert.equal(linux.version_name, '2.1.8');
    assert.equal(linux.mandatory, true);
    assert.equal(linux.download_url, `${panel.primaryOrigin}/downloads/client/linux/KelvoraVPN-63`);
    assert.equal((await askVersion('?version_code=62&platform=windows', { platform: 'windows' })).text, 'null');
  });

  test('the download behind the descriptor matches its size and digest, on the host that was asked', async () => {
    await panel.control('POST', '/version', { platform: 'windows', version_code: 70 });
    const offer = assertOk(await askVersion('?version_code=62&platform=windows', { base: panel.fallback, platform: 'windows' }));
    assert.equal(offer.download_url, `${panel.fallbackOrigin}/downloads/client/windows/KelvoraVPN-70.exe`);
    const build = await panel.fetch(offer.download_url);
    assert.equal(build.status, 200);
    assert.equal(build.buffer.length, offer.file_size);
    assert.equal(sha256(build.buffer), offer.sha256);
  });

  test('only newer versions are offered, unless serve_always is set', async () => {
    await panel.control('POST', '/version', { platform: 'linux', version_code: 63 });
    assert.equal((await askVersion('?version_code=63&platform=linux')).text, 'null');
    await panel.control('POST', '/version', { platform: 'linux', version_code: 62, serve_always: true });
    assert.equal(assertOk(await askVersion('?version_code=62&platform=linux')).version_code, 62);
  });

  test('given content and a given digest are served as they are', async () => {
    const wrongDigest = 'AB'.repeat(32);
    await panel.control('POST', '/version',
      { platform: 'linux', version_code: 64, content_text: 'new build\n', sha256: wrongDigest, file_size: 0 });
    const offer = assertOk(await askVersion('?version_code=62&platform=linux'));
    assert.equal(offer.sha256, wrongDigest);
    assert.equal(offer.file_size, 0);
    assert.equal((await panel.fetch(offer.download_url)).text, 'new build\n');
  });

  test('the platform header stands in for a missing platform query', async () => {
    await panel.control('POST', '/version', { platform: 'windows', version_code: 65 });
    assert.equal(assertOk(await askVersion('?version_code=62', { platform: 'windows' })).version_code, 65);
  });

  const refused = [
    ['?platform=linux', 'INVALID_PARAMS'],
    ['?version_code=6x&platform=linux', 'INVALID_PARAMS'],
    ['?version_code=62&platform=macos', 'INVALID_PLATFORM'],
  ];
  for (const [query, code] of refused) {
    test(`refuses ${query}`, async () => {
      assertServiceError(await askVersion(query), 400, code);
    });
  }
});

describe('core pack and shaped downloads', () => {
  test('every download address serves the same archive', async () => {
    const { listeners, core_pack: info } = await panel.control('GET', '/info');
    assert.deepEqual(info, { size: corePack.length, sha256: sha256(corePack) });
    const urls = [
      `${panel.primaryOrigin}/downloads/core-linux.zip`,
      `${panel.fallbackOrigin}/downloads/core-win.zip`,
      `${listeners.downloads.url}/downloads/core-linux.zip`,
      `${listeners.downloads_plain.url}/downloads/core-win.zip`,
    ];
    assert.match(listeners.downloads_plain.url, /^http:\/\/127\.0\.0\.2:\d+$/);
    for (const url of urls) {
      const res = await panel.fetch(url);
      assert.equal(res.status, 200, url);
      assert.equal(res.headers['content-type'], 'application/zip');
      assert.ok(res.buffer.equals(corePack), url);
    }
  });

  test('download-only listeners do not serve the API', async () => {
    const { listeners } = await panel.control('GET', '/info');
    assert.equal((await panel.fetch(`${listeners.downloads.url}/api/v1/bootstrap`)).status, 404);
  });

  test('no_length sends the whole archive without Content-Length', async () => {
    await panel.rule({ path: '/downloads/core-linux.zip', times: 1, no_length: true });
    const res = await panel.fetch(`${panel.primaryOrigin}/downloads/core-linux.zip`);
    assert.equal(res.headers['content-length'], undefined);
    assert.ok(res.buffer.equals(corePack));
  });

  test('truncate_after breaks the transfer off, with and without a length', async () => {
    for (const noLength of [false, true]) {
      await panel.rule({ path: '/downloads/core-linux.zip', times: 1, truncate_after: 1000, no_length: noLength });
      await assert.rejects(panel.fetch(`${panel.primaryOrigin}/downloads/core-linux.zip`));
    }
  });

  test('throttle_bps paces the body', async () => {
    await panel.rule({ path: '/downloads/core-win.zip', times: 1, throttle_bps: 1024 * 1024 });
    const started = Date.now();
    const res = await panel.fetch(`${panel.primaryOrigin}/downloads/core-win.zip`);
    assert.ok(res.buffer.equals(corePack));
    assert.ok(Date.now() - started >= 250, `took ${Date.now() - started} ms`);
  });

  test('a status or a different body can stand in for the archive', async () => {
    await panel.rule({ path: '/downloads/core-linux.zip', times: 1, status: 404, body: 'not here', content_type: 'text/plain' });
    await panel.rule({ path: '/downloads/core-linux.zip', times: 1, body: 'PK-not-the-pack', content_type: 'application/zip' });
    assert.equal((await panel.fetch(`${panel.primaryOrigin}/downloads/core-linux.zip`)).status, 404);
    const other = await panel.fetch(`${panel.primaryOrigin}/downloads/core-linux.zip`);
    assert.equal(other.status, 200);
    assert.equal(other.text, 'PK-not-the-pack');
  });
});

describe('probe page', () => {
  test('answers 200 with a short text on both API addresses', async () => {
    for (const origin of [panel.primaryOrigin, panel.fallbackOrigin]) {
      const res = await panel.fetch(`${origin}/cdn-cgi/trace`);
      assert.equal(res.status, 200);
      assert.match(res.text, /^fl=kelvora-devpanel\n/);
      assert.match(res.text, /\nvisit_scheme=https\n/);
    }
  });
});
