'use strict';
// Test harness: starts the panel as a child process on free ports with a
// throwaway CA, talks to it over real HTTPS, and plays the device with Node's
// own crypto (keys, signed login, opening sealed node descriptions).
// Lives outside test/ so the test runner does not take it for a test file.

const { spawn, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const dns = require('node:dns');
const fs = require('node:fs');
const https = require('node:https');
const http = require('node:http');
const http2 = require('node:http2');
const os = require('node:os');
const path = require('node:path');

// The panel's URL names "localhost" and it listens on 127.0.0.1. Debian's hosts file also
// gives ::1 for that name, listed first, and Node.js 18 (Debian 12's) dials only the first
// address it resolves; Node.js 20 tries both. Asking for IPv4 first makes both reach the panel.
dns.setDefaultResultOrder('ipv4first');

const SERVER = path.join(__dirname, '..', 'server.js');
const MAKE_CA = path.join(__dirname, '..', '..', '..', 'cmake', 'make-dev-ca.sh');

// The device side's copy of the HKDF labels, typed in again on purpose: a
// change on the panel side alone must fail the envelope tests.
const DEVICE_HKDF_SALT = 'KelvoraVPN/node-config/v1.0';
const DEVICE_HKDF_INFO = 'envelope-v1';

// Temporary folders (the throwaway CA's keys among them) go when the test
// process ends.
const madeDirs = [];
process.once('exit', () => {
  for (const dir of madeDirs) fs.rmSync(dir, { recursive: true, force: true });
});

function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  madeDirs.push(dir);
  return dir;
}

let caDir = null;
function throwawayCa() {
  if (!caDir) {
    caDir = tempDir('devpanel-ca-');
    execFileSync('sh', [MAKE_CA, 'openssl', caDir]);
  }
  return {
    dir: caDir,
    cert: path.join(caDir, 'server.pem'),
    key: path.join(caDir, 'server.key'),
    ca: path.join(caDir, 'ca.pem'),
    caPem: fs.readFileSync(path.join(caDir, 'ca.pem')),
  };
}

// One HTTP exchange on a fresh connection (no keep-alive pool), so a listener
// taken down is seen at once. Resolves with {status, headers, text, json}; a
// transport failure rejects with the socket error.
function request(url, { method = 'GET', headers = {}, body, ca, servername, timeoutMs = 15000 } = {}) {
  const u = new URL(url);
  const lib = u.protocol === 'https:' ? https : http;
  let payload;
  if (body !== undefined) payload = Buffer.isBuffer(body) || typeof body === 'string' ? body : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = lib.request(u, {
      method,
      headers,
      agent: false,
      ca,
      servername,
      timeout: timeoutMs,
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('error', reject);
      res.on('aborted', () => reject(new Error('response aborted')));
      res.on('end', () => {
        if (!res.complete) {
          reject(new Error('response incomplete'));
          return;
        }
        const buf = Buffer.concat(chunks);
        const text = buf.toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, buffer: buf, text, json });
      });
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', reject);
    if (payload !== undefined) req.write(payload);
    req.end();
  });
}

// One exchange over HTTP/2 (the client's preferred protocol).
function h2request(origin, { method = 'GET', path: reqPath, headers = {}, body, ca }) {
  const session = http2.connect(origin, { ca });
  return new Promise((resolve, reject) => {
    session.on('error', reject);
    const req = session.request({ ':method': method, ':path': reqPath, ...headers });
    const chunks = [];
    let status;
    req.on('response', (h) => { status = h[':status']; });
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      let json;
      try { json = JSON.parse(text); } catch { json = undefined; }
      resolve({ status, text, json });
    });
    req.on('error', reject);
    if (body !== undefined) req.write(typeof body === 'string' ? body : JSON.stringify(body));
    req.end();
  }).finally(() => session.close());
}

class PanelProcess {
  constructor(child, primary, fallback, ca) {
    this.child = child;
    this.primary = primary;
    this.fallback = fallback;
    this.ca = ca;
    this.primaryOrigin = primary.replace(/\/api\/v1$/, '');
    this.fallbackOrigin = fallback.replace(/\/api\/v1$/, '');
  }

  async init() {
    this.info = await this.control('GET', '/info', undefined, this.primaryOrigin);
    this.controlOrigin = this.info.listeners.control ? this.info.listeners.control.url : this.primaryOrigin;
    return this;
  }

  fetch(url, opts = {}) {
    return request(url, { ca: this.ca.caPem, ...opts });
  }

  // Control call; answers the parsed JSON and fails the test on a non-200.
  async control(method, p, body, origin = this.controlOrigin) {
    const res = await this.fetch(`${origin}/__control${p}`, {
      method,
      body,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    });
    if (res.status !== 200) throw new Error(`control ${method} ${p}: ${res.status} ${res.text}`);
    return res.json;
  }

  rule(fields) {
    return this.control('POST', '/rules', fields);
  }

  async lastCode(email) {
    return (await this.control('GET', `/codes?email=${encodeURIComponent(email)}`)).code;
  }

  async requests(query = '') {
    return (await this.control('GET', `/requests${query}`)).requests;
  }

  reset() {
    return this.control('POST', '/reset', {});
  }

  stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return Promise.resolve();
    return new Promise((resolve) => {
      this.child.once('exit', () => resolve());
      this.child.kill('SIGTERM');
    });
  }
}

// Starts a panel; resolves once its READY line is out.
function startPanel(args = [], { env } = {}) {
  const ca = throwawayCa();
  const child = spawn(process.execPath, [SERVER, '--cert', ca.cert, '--key', ca.key, '--ca', ca.ca,
    '--port', '0', ...(process.env.DEVPANEL_TEST_LOG ? [] : ['--quiet']), ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...env },
  });
  let stderr = '';
  child.stderr.on('data', (c) => {
    stderr += c;
    if (process.env.DEVPANEL_TEST_LOG) process.stderr.write(c);
  });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`panel did not get ready: ${stderr}`));
    }, 15000);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`panel exited with ${code}: ${stderr}`));
    });
    child.stdout.on('data', (c) => {
      out += c;
      const m = /^READY (\S+) (\S+)\n/.exec(out);
      if (!m) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      new PanelProcess(child, m[1], m[2], ca).init().then(resolve, reject);
    });
  });
}

// --- the device ----------------------------------------------------------

function spkiB64(publicKey) {
  return publicKey.export({ format: 'der', type: 'spki' }).toString('base64');
}

class Device {
  constructor({ platform = 'linux' } = {}) {
    this.platform = platform;
    this.deviceKey = crypto.randomBytes(16).toString('hex');
    this.signing = crypto.generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
    this.kx = crypto.generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
    this.token = '';
    this.username = '';
  }

  newKxKey() {
    this.kx = crypto.generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
  }

  get kxPublic() { return spkiB64(this.kx.publicKey); }

  get signingPublic() { return spkiB64(this.signing.publicKey); }

  description({ registering = false } = {}) {
    return {
      device_key: this.deviceKey,
      signing_public_key: registering ? '' : this.signingPublic,
      kx_public_key: this.kxPublic,
      device_identifier: 'Linux/6.1.0-test',
      android_version: 'Debian GNU/Linux 12',
      device_model: 'Linux devbox',
      app_version: '2.1.7',
      platform: this.platform,
    };
  }

  sign(text) {
    return crypto.sign('sha256', Buffer.from(text, 'utf8'), { key: this.signing.privateKey, dsaEncoding: 'der' })
      .toString('base64');
  }

  loginBody(username, password, { timestamp = Math.floor(Date.now() / 1000) } = {}) {
    return {
      username,
      password,
      timestamp,
      signature: this.sign(`login|${username}|${this.deviceKey}|${timestamp}`),
      device: this.description(),
    };
  }

  headers({ auth = true } = {}) {
    const h = {
      Accept: 'application/json',
      'X-Device-Id': this.deviceKey,
      'X-Client-Version': '2.1.7',
      'X-Client-Platform': this.platform,
    };
    if (this.username) h['X-Client-User'] = this.username;
    if (auth && this.token) h.Authorization = `Bearer ${this.token}`;
    return h;
  }

  // One API call the way the client makes it.
  call(panel, method, apiPath, body, { auth = true, base = panel.primary, headers = {} } = {}) {
    const h = { ...this.headers({ auth }) };
    if (body !== undefined) h['Content-Type'] = 'application/json; charset=utf-8';
    Object.assign(h, headers);
    return panel.fetch(`${base}${apiPath}`, { method, body, headers: h });
  }

  async login(panel, username, password) {
    const res = await this.call(panel, 'POST', '/auth/login', this.loginBody(username, password), { auth: false });
    if (res.status !== 200) throw new Error(`login ${username}: ${res.status} ${res.text}`);
    this.token = res.json.access_token;
    this.username = res.json.user.username;
    return res.json;
  }

  // ECDH with the kx key, HKDF-SHA256, AES-256-GCM; throws on any failure.
  openEnvelope({ ephemeral_public_key: eph, nonce, ciphertext }) {
    const ephKey = crypto.createPublicKey({ key: Buffer.from(eph, 'base64'), format: 'der', type: 'spki' });
    if (ephKey.asymmetricKeyType !== 'ec') throw new Error('bad ephemeral key type');
    const shared = crypto.diffieHellman({ privateKey: this.kx.privateKey, publicKey: ephKey });
    const key = Buffer.from(crypto.hkdfSync('sha256', shared, DEVICE_HKDF_SALT, DEVICE_HKDF_INFO, 32));
    const iv = Buffer.from(nonce, 'base64');
    if (iv.length !== 12) throw new Error(`nonce of ${iv.length} bytes`);
    const data = Buffer.from(ciphertext, 'base64');
    const decipher = crypto.createDecipheriv('aes-256-gcm', key, iv);
    decipher.setAuthTag(data.subarray(data.length - 16));
    return Buffer.concat([decipher.update(data.subarray(0, data.length - 16)), decipher.final()]).toString('utf8');
  }
}

module.exports = { startPanel, request, h2request, throwawayCa, tempDir, Device, DEVICE_HKDF_SALT, DEVICE_HKDF_INFO };
