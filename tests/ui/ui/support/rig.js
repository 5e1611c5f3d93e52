// The real road behind the page: the reference panel, Debian's v2ray as the VLESS node and
// kv_uihost carrying the real client pointed at them, each on a free loopback port.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const net = require('node:net');
const path = require('node:path');
const readline = require('node:readline');

const { tempDir, seedStore, startUihost } = require('./harness');

const DEVCA = process.env.KV_DEVCA_DIR;
const PANEL = process.env.KV_DEVPANEL;
const CORE_PACK = process.env.KV_CORE_PACK;
const V2RAY = process.env.KV_V2RAY || '/usr/bin/v2ray';
const NODE_USER_ID = '5f3c1e8a-9b2d-4c7e-8a1f-2d6b0c9e4f71';
// Only catches a hang; a healthy start takes well under a second.
const START_TIMEOUT_MS = 20000;

// Why this process cannot change the network (routes, adapters); null when it can.
function privateNetworkProblem() {
  if (process.env.UI_IN_PRIVATE_NETWORK === '1') return null;
  return process.env.UI_PRIVATE_NETWORK_PROBLEM || 'not started through in_private_network.sh';
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

async function waitForPort(port, child, what) {
  const until = Date.now() + START_TIMEOUT_MS;
  while (Date.now() < until) {
    if (child.exitCode !== null) throw new Error(what + ' exited with ' + child.exitCode);
    if (await portOpen(port)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(what + ' did not listen on ' + port);
}

// Polls `check` until it gives something truthy and returns that; the limit only catches a hang.
async function eventually(check, limitMs = 40000) {
  const until = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value || Date.now() > until) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
}

function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once('exit', resolve);
    child.kill('SIGTERM');
  });
}

// Debian's v2ray taking VLESS on plain TCP and sending what it carries straight on.
async function startNode(dir) {
  const port = await freePort();
  const config = path.join(dir, 'v2ray.json');
  fs.writeFileSync(config, JSON.stringify({
    log: { loglevel: 'warning' },
    inbounds: [{ listen: '127.0.0.1', port, protocol: 'vless',
      settings: { clients: [{ id: NODE_USER_ID }], decryption: 'none' }, streamSettings: { network: 'tcp', security: 'none' } }],
    outbounds: [{ protocol: 'freedom' }],
  }));
  const child = spawn(V2RAY, ['-config', config], { stdio: ['ignore', 'ignore', 'inherit'] });
  try {
    await waitForPort(port, child, 'v2ray');
  } catch (error) {
    await stopChild(child);
    throw error;
  }
  return { port, stop: () => stopChild(child) };
}

// One HTTPS exchange with the panel's control endpoint; resolves with the parsed answer.
function control(origin, method, route, body) {
  const url = new URL('/__control' + route, origin);
  const payload = body === undefined ? undefined : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const request = https.request(url, {
      method,
      ca: fs.readFileSync(path.join(DEVCA, 'ca.pem')),
      agent: false,
      headers: payload === undefined ? {} : { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(payload) },
    }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => {
        if (response.statusCode !== 200) return reject(new Error(`${method} ${route}: ${response.statusCode} ${text}`));
        resolve(text ? JSON.parse(text) : null);
      });
    });
    request.on('error', reject);
    request.end(payload);
  });
}

// The panel on a free port, its node descriptions naming `nodePort`.
function startPanel(nodePort) {
  const args = [PANEL, '--cert', path.join(DEVCA, 'server.pem'), '--key', path.join(DEVCA, 'server.key'),
    '--ca', path.join(DEVCA, 'ca.pem'), '--port', '0', '--control-port', 'off', '--quiet',
    '--core-pack', CORE_PACK, '--node-address', '127.0.0.1', '--node-port', String(nodePort)];
  // The node that runs the tests also runs the panel, so both see the same runtime.
  const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { child.kill(); reject(new Error('the panel printed no READY line')); }, START_TIMEOUT_MS);
    child.once('exit', (code) => reject(new Error('the panel exited early with ' + code)));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const match = /^READY (\S+) (\S+)$/.exec(line);
      if (!match) return;
      clearTimeout(timer);
      const port = new URL(match[1]).port;
      const origin = 'https://127.0.0.1:' + port;
      resolve({
        primary: match[1],
        fallback: match[2],
        origin,
        control: (method, route, body) => control(origin, method, route, body),
        // The last e-mail code the panel "sent" to `email`.
        async codeFor(email) {
          return (await control(origin, 'GET', '/codes?email=' + encodeURIComponent(email))).code;
        },
        stop: () => stopChild(child),
      });
    });
  });
}

// kv_uihost with its data folder in a fresh home, pointed at `panel`. `store` seeds config.json.
async function startClient(panel, { store } = {}) {
  const home = tempDir('kv-ui-home-');
  if (store) seedStore(home, store);
  const port = new URL(panel.primary).port;
  return startUihost(home, {
    args: ['--api-base', panel.primary, '--api-fallback', panel.fallback, '--ca', path.join(DEVCA, 'ca.pem'),
      '--core-pack-url', `https://localhost:${port}/downloads/core-linux.zip`,
      '--probe-url', `https://127.0.0.1:${port}/cdn-cgi/trace`],
    env: {
      // The desktop's proxy setting lives in the test's home, never the machine's.
      GSETTINGS_BACKEND: 'keyfile',
      // The probe trusts the system's store only; here that store is the development CA.
      SSL_CERT_FILE: path.join(DEVCA, 'ca.pem'),
    },
  });
}

// Panel, node and client together; `stop` ends them in reverse order.
// Flows that never connect pass `{ node: false }`: the panel then names a port nobody uses.
async function startRig(options = {}) {
  const dir = tempDir('kv-ui-rig-');
  const started = [];  // stopped in reverse order, also when a later start fails
  const stop = async () => {
    while (started.length) await started.pop().stop();
  };
  try {
    const node = options.node === false ? { port: await freePort(), stop: async () => {} } : await startNode(dir);
    started.push(node);
    const panel = await startPanel(node.port);
    started.push(panel);
    // The panel greets with announcements of its own; a test that wants some sets them.
    await panel.control('POST', '/announcements', { announcements: [] });
    const client = await startClient(panel, options);
    started.push(client);
    return { node, panel, client, dir, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

module.exports = { eventually, privateNetworkProblem, startRig, startPanel, startNode, startClient, freePort };
