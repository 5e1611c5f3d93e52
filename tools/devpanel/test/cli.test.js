'use strict';
// The command line: the READY line scripts wait for, refusals at start-up,
// state kept in --data across a restart, files given by option.

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { startPanel, throwawayCa, tempDir, Device } = require('../testing/harness');
const { assertOk } = require('../testing/expect');

const SERVER = path.join(__dirname, '..', 'server.js');

// Runs the server to its end (or kills it after timeoutMs) and collects output.
function run(args, { timeoutMs = 10000, untilReady = false } = {}) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [SERVER, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.stdout.on('data', (c) => {
      stdout += c;
      // Give a second write a moment to show up before stopping.
      if (untilReady && stdout.includes('\n')) setTimeout(() => child.kill('SIGTERM'), 300);
    });
    child.stderr.on('data', (c) => { stderr += c; });
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

describe('start-up', () => {
  const ca = throwawayCa();

  test('prints one READY line with both base URLs on one port, and nothing else on stdout', async () => {
    const res = await run(['--cert', ca.cert, '--key', ca.key, '--port', '0'], { untilReady: true });
    assert.match(res.stdout, /^READY https:\/\/localhost:(\d+)\/api\/v1 https:\/\/127\.0\.0\.2:\1\/api\/v1\n$/);
    assert.equal(res.code, 0, 'SIGTERM ends it cleanly');
  });

  const refused = [
    ['without --cert and --key', [], 2, /--cert and --key are required/],
    ['with a certificate file that is missing', ['--cert', '/nonexistent/server.pem', '--key', ca.key], 2, /--cert: .*ENOENT/],
    ['with an unknown option', ['--cert', ca.cert, '--key', ca.key, '--verbose'], 2, /unknown option --verbose/],
    ['with a port that is no number', ['--cert', ca.cert, '--key', ca.key, '--port', 'x1'], 2, /not a port/],
  ];
  for (const [name, args, code, message] of refused) {
    test(`refuses to start ${name}`, async () => {
      const res = await run(args);
      assert.equal(res.code, code, res.stderr);
      assert.match(res.stderr, message);
      assert.match(res.stderr, /usage: node tools\/devpanel\/server\.js/);
      assert.equal(res.stdout, '');
    });
  }

  test('fails when its port is taken', async () => {
    const first = await startPanel();
    try {
      const port = new URL(first.primary).port;
      const res = await run(['--cert', ca.cert, '--key', ca.key, '--port', port, '--control-port', 'off']);
      assert.equal(res.code, 1);
      assert.match(res.stderr, /EADDRINUSE/);
      assert.equal(res.stdout, '');
    } finally {
      await first.stop();
    }
  });

  test('--help prints the options', async () => {
    const res = await run(['--help']);
    assert.equal(res.code, 0);
    assert.match(res.stdout, /--core-pack FILE/);
  });
});

describe('options', () => {
  test('--data keeps accounts, devices and logins across a restart', async () => {
    const data = tempDir('devpanel-data-');
    const username = `p${crypto.randomBytes(4).toString('hex')}`;
    const device = new Device();
    let panel = await startPanel(['--data', data]);
    try {
      await panel.control('POST', '/accounts', { username, email: `${username}@example.test`, password: 'keep-pass1' });
      await device.login(panel, username, 'keep-pass1');
    } finally {
      await panel.stop();
    }
    assert.ok(fs.existsSync(path.join(data, 'state.json')));

    panel = await startPanel(['--data', data]);
    try {
      assert.equal(assertOk(await device.call(panel, 'GET', '/me')).username, username);
      const impostor = new Device();
      impostor.deviceKey = device.deviceKey;
      const res = await impostor.call(panel, 'POST', '/auth/login', impostor.loginBody(username, 'keep-pass1'), { auth: false });
      assert.equal(res.json.error, 'DEVICE_KEY_MISMATCH', 'the registered signing key was kept');
    } finally {
      await panel.stop();
    }
  });

  test('--update-file and --offer-version serve that file as the offered build; no --core-pack, no pack', async () => {
    const file = path.join(tempDir('devpanel-update-'), 'client.bin');
    const build = crypto.randomBytes(4096);
    fs.writeFileSync(file, build);
    const panel = await startPanel(['--update-file', file, '--offer-version', '66']);
    try {
      const d = new Device();
      const offer = assertOk(await d.call(panel, 'GET', '/app/version?version_code=62&platform=linux', undefined, { auth: false }));
      assert.equal(offer.version_code, 66);
      assert.equal(offer.sha256, crypto.createHash('sha256').update(build).digest('hex'));
      assert.ok((await panel.fetch(offer.download_url)).buffer.equals(build));
      assert.equal((await panel.fetch(`${panel.primaryOrigin}/downloads/core-linux.zip`)).status, 404);
    } finally {
      await panel.stop();
    }
  });
});
