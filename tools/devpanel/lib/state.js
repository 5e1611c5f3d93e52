'use strict';
// The panel's durable state: accounts, devices, login tokens, sessions, e-mail
// codes, groups and nodes. Everything is plain JSON so that --data can keep it
// across restarts with one file.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const seed = require('./seed');

const STATE_FILE = 'state.json';
const STATE_FORMAT = 1;

// Cheap scrypt parameters: demo passwords, many logins per test run.
const SCRYPT = { N: 1024, r: 8, p: 1 };

function hashPassword(password) {
  const salt = crypto.randomBytes(16);
  const hash = crypto.scryptSync(password, salt, 32, SCRYPT);
  return `scrypt$${salt.toString('base64')}$${hash.toString('base64')}`;
}

function checkPassword(password, stored) {
  const [kind, saltB64, hashB64] = String(stored).split('$');
  if (kind !== 'scrypt' || typeof password !== 'string') return false;
  const want = Buffer.from(hashB64, 'base64');
  const got = crypto.scryptSync(password, Buffer.from(saltB64, 'base64'), want.length, SCRYPT);
  return crypto.timingSafeEqual(want, got);
}

// Keyed by what clients send (user names, device keys, tokens): no prototype,
// so a key such as "__proto__" or "constructor" is just another key.
const COLLECTIONS = ['accounts', 'devices', 'tokens', 'sessions', 'codes'];
function keyedCollections(data) {
  for (const c of COLLECTIONS) data[c] = Object.assign(Object.create(null), data[c]);
  return data;
}

function randomHex(bytes) {
  return crypto.randomBytes(bytes).toString('hex');
}

class PanelState {
  constructor(dataDir) {
    this.dataDir = dataDir || null;
    this.data = null;
    if (this.dataDir && this.load()) return;
    this.reset();
  }

  reset() {
    const now = Date.now();
    const accounts = {};
    for (const a of seed.seedAccounts(now)) {
      const { password, ...rest } = a;
      accounts[a.username] = { ...rest, password_hash: hashPassword(password), created_at: new Date(now).toISOString() };
    }
    this.data = keyedCollections({
      format: STATE_FORMAT,
      accounts,
      devices: {},
      tokens: {},
      sessions: {},
      codes: {},
      groups: seed.GROUPS.map((g) => ({ ...g })),
      nodes: seed.NODES.map((n) => ({ ...n, config: {} })),
      next_session_id: 1001,
    });
    this.save();
  }

  load() {
    const file = path.join(this.dataDir, STATE_FILE);
    if (!fs.existsSync(file)) return false;
    const data = JSON.parse(fs.readFileSync(file, 'utf8'));
    if (data.format !== STATE_FORMAT) throw new Error(`${file}: unknown state format ${data.format}`);
    this.data = keyedCollections(data);
    return true;
  }

  save() {
    if (!this.dataDir) return;
    fs.mkdirSync(this.dataDir, { recursive: true });
    const file = path.join(this.dataDir, STATE_FILE);
    const tmp = `${file}.${process.pid}.tmp`;
    fs.writeFileSync(tmp, JSON.stringify(this.data, null, 2));
    fs.renameSync(tmp, file);
  }

  get accounts() { return this.data.accounts; }
  get devices() { return this.data.devices; }
  get tokens() { return this.data.tokens; }
  get sessions() { return this.data.sessions; }
  get codes() { return this.data.codes; }
  get groups() { return this.data.groups; }
  get nodes() { return this.data.nodes; }

  accountByEmail(email) {
    const want = String(email).trim().toLowerCase();
    return Object.values(this.accounts).find((a) => a.email.toLowerCase() === want) || null;
  }

  createAccount({ username, email, password, tier = 'basic', group_id, status = 'active', must_change_password = false,
    expire_at, limit_bytes }) {
    const now = Date.now();
    const account = {
      username,
      email,
      status,
      tier,
      group_id: group_id || (tier === 'premium' ? 2 : 1),
      must_change_password: Boolean(must_change_password),
      warning_count: 0,
      expire_at: expire_at || new Date(now + 30 * 24 * 3600 * 1000).toISOString(),
      traffic: { upload_bytes: 0, download_bytes: 0, limit_bytes: limit_bytes || 50 * seed.GiB },
      password_hash: hashPassword(password),
      created_at: new Date(now).toISOString(),
    };
    this.accounts[username] = account;
    return account;
  }

  setPassword(account, password) {
    account.password_hash = hashPassword(password);
  }

  issueToken(username, deviceKey, ttlSeconds) {
    const now = Date.now();
    const token = randomHex(32);
    this.tokens[token] = {
      username,
      device_key: deviceKey,
      issued_at: new Date(now).toISOString(),
      expires_at: new Date(now + ttlSeconds * 1000).toISOString(),
      revoked: null,
    };
    return token;
  }

  liveTokens(username) {
    return Object.entries(this.tokens).filter(([, t]) => t.username === username && !t.revoked);
  }

  revokeTokens(username, why) {
    const at = new Date().toISOString();
    const revoked = [];
    for (const [token, t] of this.liveTokens(username)) {
      t.revoked = { why, at };
      revoked.push({ token, device_key: t.device_key });
    }
    return revoked;
  }

  openSession(username, accessToken, node) {
    const session = {
      session_id: this.data.next_session_id++,
      session_token: randomHex(24),
      username,
      access_token: accessToken,
      node_id: node.id,
      node_name: node.name,
      started_at: new Date().toISOString(),
      last_heartbeat_at: null,
      last_counter: 0,
      upload_bytes: 0,
      download_bytes: 0,
      ended: null,
      pending_end: null,
    };
    this.sessions[session.session_token] = session;
    return session;
  }

  liveSessions(username) {
    return Object.values(this.sessions).filter((s) => !s.ended && (!username || s.username === username));
  }

  endSession(session, reason) {
    if (!session.ended) session.ended = { reason, at: new Date().toISOString() };
  }
}

module.exports = { PanelState, hashPassword, checkPassword, randomHex };
