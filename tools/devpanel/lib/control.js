'use strict';
// The control endpoint under /__control/: lets tests read what the panel saw
// (e-mail codes, requests, heartbeats, traffic reports) and switch its
// behaviour (errors, delays, kicks, maintenance, new versions, listeners).
// Loopback peers only; it is a test rig, not part of the service.

const crypto = require('node:crypto');
const http = require('./http');
const { RuleError } = require('./rules');
const { createApi, PAYLOAD_MODES } = require('./api');
const { ENVELOPE_VARIANTS, parseP256PublicKey, KeyFormatError, ENVELOPE_HKDF_SALT, ENVELOPE_HKDF_INFO } = require('./crypto');
const { TIERS } = require('./seed');
const { releaseFileName } = require('./downloads');

class ControlError extends Error {
  constructor(message, status = 400) {
    super(message);
    this.status = status;
  }
}

function expect(body, name, type, { optional = false } = {}) {
  const v = body[name];
  if (v === undefined && optional) return undefined;
  let ok = typeof v === type;
  if (type === 'integer') ok = Number.isSafeInteger(v);
  if (type === 'array') ok = Array.isArray(v);
  if (!ok) throw new ControlError(`"${name}" must be ${type === 'integer' ? 'an' : 'a'} ${type}`);
  return v;
}

function pick(obj, keys) {
  const out = {};
  for (const k of keys) if (obj[k] !== undefined) out[k] = obj[k];
  return out;
}

function filterBy(list, query, fields) {
  return list.filter((e) => fields.every((f) => {
    const want = query.get(f);
    return want === null || String(e[f]) === want;
  }));
}

function createControl(panel) {
  const { state } = panel;

  function listener(name) {
    const l = panel.listeners.get(name);
    if (!l) throw new ControlError(`no listener "${name}"`, 404);
    return l;
  }

  function accountOr404(username) {
    const a = state.accounts[username];
    if (!a) throw new ControlError(`no account "${username}"`, 404);
    return a;
  }

  function accountView(a) {
    const { password_hash: _hidden, ...rest } = a;
    return {
      ...rest,
      devices: Object.values(state.devices).filter((d) => d.username === a.username),
      live_tokens: state.liveTokens(a.username).map(([token, t]) => ({ token, ...t })),
      sessions: Object.values(state.sessions).filter((s) => s.username === a.username),
    };
  }

  const routes = {
    'GET /__control/info': () => {
      const urls = {};
      for (const [name, l] of panel.listeners) urls[name] = { url: l.url, mode: l.mode, port: l.port };
      const pack = panel.corePack;
      return {
        primary: panel.listeners.get('primary').baseUrl,
        fallback: panel.listeners.get('fallback').baseUrl,
        listeners: urls,
        ca_file: panel.options.ca || null,
        ca_pem: panel.options.caPem || null,
        core_pack: pack ? { size: pack.length, sha256: crypto.createHash('sha256').update(pack).digest('hex') } : null,
        node: panel.nodeDescription({ name: '', config: {} }),
        envelope: { hkdf_salt: ENVELOPE_HKDF_SALT, hkdf_info: ENVELOPE_HKDF_INFO },
        settings: panel.settings,
      };
    },

    'POST /__control/reset': async () => {
      state.reset();
      panel.resetRuntime();
      panel.api = createApi(panel);
      for (const l of panel.listeners.values()) await l.setMode('up');
      return { ok: true };
    },

    'GET /__control/codes': ({ query }) => {
      const email = (query.get('email') || '').trim().toLowerCase();
      const rec = state.codes[email];
      if (!rec) throw new ControlError(`no code sent to "${email}"`, 404);
      return rec;
    },

    'POST /__control/rules': ({ body }) => {
      try {
        return panel.rules.add(body, { payloadModes: PAYLOAD_MODES });
      } catch (err) {
        if (err instanceof RuleError) throw new ControlError(err.message);
        throw err;
      }
    },
    'GET /__control/rules': () => ({ rules: panel.rules.list }),
    'POST /__control/rules/clear': () => {
      panel.rules.clear();
      return { ok: true };
    },

    // mode "down": the listening socket closes and open connections are cut,
    // so clients get "connection refused"; "drop": connections are accepted
    // and each request is dropped unanswered; "up": normal.
    // A listener that carries this very request goes down only once the answer
    // is out; it stops accepting new connections at once.
    'POST /__control/listener': async ({ body, later }) => {
      const which = expect(body, 'which', 'string');
      const mode = expect(body, 'mode', 'string');
      if (!['up', 'down', 'drop'].includes(mode)) throw new ControlError('"mode" must be up, down or drop');
      const names = which === 'both' ? ['primary', 'fallback'] : [which];
      if (names.includes('control')) throw new ControlError('the control listener stays up');
      for (const n of names) await listener(n).setMode(mode, { later });
      return { ok: true, listeners: names.map((n) => ({ name: n, mode: listener(n).mode })) };
    },

    'POST /__control/kick': ({ body }) => {
      const a = accountOr404(expect(body, 'username', 'string'));
      const message = expect(body, 'message', 'string', { optional: true });
      const at = new Date().toISOString();
      const revoked = state.liveTokens(a.username);
      for (const [token, t] of revoked) {
        t.revoked = { why: body.as_kicked ? 'kicked' : 'control', at, message };
        for (const s of state.liveSessions(a.username)) if (s.access_token === token) state.endSession(s, '登录已失效');
      }
      panel.changed();
      return { revoked: revoked.length };
    },

    'POST /__control/session-end': ({ body }) => {
      const token = expect(body, 'session_token', 'string', { optional: true });
      const username = expect(body, 'username', 'string', { optional: true });
      if (!token && !username) throw new ControlError('give "username" or "session_token"');
      const targets = state.liveSessions(username).filter((s) => !token || s.session_token === token);
      if (!targets.length) throw new ControlError('no live session matches', 404);
      const answer = { state: body.state === undefined ? 'closed' : body.state };
      // reason null leaves the member out; "" and blanks are sent as given.
      const reason = body.reason === undefined ? '管理员已结束本次连接' : body.reason;
      if (reason !== null) answer.reason = reason;
      for (const s of targets) s.pending_end = answer;
      panel.changed();
      return { sessions: targets.map((s) => s.session_id), answer };
    },

    'POST /__control/maintenance': ({ body }) => {
      const m = panel.maintenance;
      for (const k of ['enabled', 'block']) if (body[k] !== undefined) m[k] = expect(body, k, 'boolean');
      for (const k of ['mode', 'title', 'content', 'until']) if (body[k] !== undefined) m[k] = expect(body, k, 'string');
      return { maintenance: m };
    },

    'POST /__control/announcements': ({ body }) => {
      const list = expect(body, 'announcements', 'array');
      panel.announcements = list.map((a, i) => ({
        id: Number.isSafeInteger(a.id) ? a.id : i + 1,
        title: String(a.title || ''),
        content: String(a.content || ''),
        force_display: Boolean(a.force_display),
      }));
      return { announcements: panel.announcements };
    },

    'POST /__control/version': ({ body }) => {
      const platform = expect(body, 'platform', 'string');
      const platforms = platform === 'all' ? ['windows', 'linux'] : [platform];
      if (!platforms.every((p) => p in panel.versions)) throw new ControlError('"platform" must be windows, linux or all');
      if (body.clear) {
        for (const p of platforms) panel.versions[p] = null;
        return { ok: true };
      }
      const fields = {
        version_code: expect(body, 'version_code', 'integer'),
        ...pick(body, ['version_name', 'release_notes', 'mandatory', 'minimum_version_code', 'serve_always',
          'none_body', 'download_url', 'file_size', 'sha256', 'size']),
      };
      if (body.content_text !== undefined) fields.content = Buffer.from(expect(body, 'content_text', 'string'), 'utf8');
      if (body.content_b64 !== undefined) fields.content = Buffer.from(expect(body, 'content_b64', 'string'), 'base64');
      const out = {};
      for (const p of platforms) {
        const offer = panel.makeOffer(fields);
        panel.versions[p] = offer;
        const build = panel.releaseBuild(p, offer);
        out[p] = {
          version_code: offer.version_code,
          download_path: `/downloads/client/${p}/${releaseFileName(p, offer.version_code)}`,
          size: build.length,
          sha256: crypto.createHash('sha256').update(build).digest('hex'),
        };
      }
      return out;
    },

    'POST /__control/settings': ({ body }) => {
      const s = panel.settings;
      if (body.payload_mode !== undefined) {
        if (!PAYLOAD_MODES.includes(body.payload_mode)) throw new ControlError(`payload_mode is one of ${PAYLOAD_MODES.join(', ')}`);
        s.payload_mode = body.payload_mode;
      }
      for (const k of ['login_window_s', 'code_cooldown_s', 'code_ttl_s', 'token_ttl_s']) {
        if (body[k] !== undefined) s[k] = expect(body, k, 'integer');
      }
      if (body.version_none_body !== undefined) {
        if (!['null', 'empty'].includes(body.version_none_body)) throw new ControlError('version_none_body is "null" or "empty"');
        s.version_none_body = body.version_none_body;
      }
      return { settings: s };
    },

    'POST /__control/nodes': ({ body }) => {
      const id = expect(body, 'id', 'integer');
      const node = state.nodes.find((n) => n.id === id);
      if (!node) throw new ControlError(`no node ${id}`, 404);
      for (const k of ['enabled', 'active']) if (body[k] !== undefined) node[k] = expect(body, k, 'boolean');
      for (const k of ['role', 'name']) if (body[k] !== undefined) node[k] = expect(body, k, 'string');
      if (body.config !== undefined) {
        const config = expect(body, 'config', 'object');
        node.config = body.replace_config ? { ...config } : { ...node.config, ...config };
      }
      panel.changed();
      return { node, description: panel.nodeDescription(node) };
    },

    'POST /__control/accounts': ({ body }) => {
      const username = expect(body, 'username', 'string');
      let a = state.accounts[username];
      if (!a) {
        a = state.createAccount({
          username,
          email: expect(body, 'email', 'string'),
          password: expect(body, 'password', 'string'),
        });
      } else if (body.password !== undefined) {
        state.setPassword(a, expect(body, 'password', 'string'));
      }
      if (body.email !== undefined) a.email = expect(body, 'email', 'string');
      if (body.tier !== undefined) {
        if (!TIERS[body.tier]) throw new ControlError(`tier is one of ${Object.keys(TIERS).join(', ')}`);
        a.tier = body.tier;
      }
      if (body.group_id !== undefined) a.group_id = expect(body, 'group_id', 'integer');
      if (body.status !== undefined) a.status = expect(body, 'status', 'string');
      if (body.must_change_password !== undefined) a.must_change_password = expect(body, 'must_change_password', 'boolean');
      if (body.expire_at !== undefined) a.expire_at = expect(body, 'expire_at', 'string');
      if (body.warning_count !== undefined) a.warning_count = expect(body, 'warning_count', 'integer');
      if (body.limit_bytes !== undefined) a.traffic.limit_bytes = expect(body, 'limit_bytes', 'integer');
      if (body.used_bytes !== undefined) {
        a.traffic.upload_bytes = 0;
        a.traffic.download_bytes = expect(body, 'used_bytes', 'integer');
      }
      panel.changed();
      return accountView(a);
    },
    'GET /__control/accounts': ({ query }) => accountView(accountOr404(query.get('username') || '')),

    'POST /__control/devices/reset': ({ body }) => {
      const username = expect(body, 'username', 'string', { optional: true });
      const key = expect(body, 'device_key', 'string', { optional: true });
      if (!username && !key) throw new ControlError('give "username" or "device_key"');
      let removed = 0;
      for (const d of Object.values(state.devices)) {
        if ((key && d.device_key === key) || (username && d.username === username)) {
          delete state.devices[d.device_key];
          removed += 1;
        }
      }
      panel.changed();
      return { removed };
    },

    'GET /__control/requests': ({ query }) => {
      const since = Number(query.get('since') || 0);
      const path = query.get('path');
      const list = panel.records.requests.filter((r) => r.seq > since
        && (!path || r.path === path || r.api_path === path));
      return { requests: filterBy(list, query, ['method', 'listener', 'username']) };
    },
    'GET /__control/heartbeats': ({ query }) => ({
      heartbeats: filterBy(panel.records.heartbeats, query, ['username', 'session_token']),
    }),
    'GET /__control/traffic': ({ query }) => ({
      syncs: filterBy(panel.records.traffic, query, ['username', 'session_token']),
    }),
    'GET /__control/sessions': ({ query }) => {
      const live = query.get('live') === '1';
      return { sessions: filterBy(Object.values(state.sessions), query, ['username']).filter((s) => !live || !s.ended) };
    },
    // Answers kept back by rules with "hold", oldest first.
    'GET /__control/holds': () => ({ holds: panel.holds.map(({ rule, path, since }) => ({ rule, path, since })) }),
    // Lets held answers go on: those of one rule, or all.
    'POST /__control/release': ({ body }) => {
      const rule = expect(body, 'rule', 'integer', { optional: true });
      const chosen = panel.holds.filter((h) => rule === undefined || h.rule === rule);
      for (const h of chosen) h.release();
      return { released: chosen.length };
    },

    'POST /__control/records/clear': () => {
      panel.records = { requests: [], heartbeats: [], traffic: [] };
      return { ok: true };
    },

    'POST /__control/seal': ({ body }) => {
      const variant = body.variant === undefined ? 'sealed' : body.variant;
      const seal = ENVELOPE_VARIANTS[variant];
      if (!seal) throw new ControlError(`variant is one of ${Object.keys(ENVELOPE_VARIANTS).join(', ')}`);
      let kx;
      try {
        kx = parseP256PublicKey(expect(body, 'kx_public_key', 'string'));
      } catch (err) {
        if (err instanceof KeyFormatError) throw new ControlError(`kx_public_key: ${err.message}`);
        throw err;
      }
      return seal(kx, expect(body, 'plaintext', 'string'));
    },
  };

  async function handle(req, res, url) {
    if (!http.isLoopback(req.socket && req.socket.remoteAddress)) {
      http.sendJson(res, 403, { error: 'FORBIDDEN', message: 'the control endpoint answers loopback peers only' });
      return;
    }
    const route = routes[`${req.method} ${url.pathname.replace(/\/+$/, '')}`];
    try {
      const raw = await http.readBody(req);
      let body = {};
      if (raw.length) {
        try {
          body = JSON.parse(raw.toString('utf8'));
        } catch {
          throw new ControlError('body is not JSON');
        }
        if (!body || typeof body !== 'object' || Array.isArray(body)) throw new ControlError('body must be a JSON object');
      }
      if (!route) throw new ControlError(`no control route ${req.method} ${url.pathname}`, 404);
      const afterReply = [];
      const answer = await route({ body, query: url.searchParams, req, later: (fn) => afterReply.push(fn) });
      if (afterReply.length) res.once('close', () => afterReply.forEach((fn) => fn()));
      http.sendJson(res, 200, answer);
    } catch (err) {
      if (err instanceof ControlError) {
        http.sendJson(res, err.status, { error: 'CONTROL', message: err.message });
      } else {
        panel.log(`control error on ${url.pathname}: ${err.stack || err}`);
        http.sendJson(res, 500, { error: 'CONTROL', message: String(err.message || err) });
      }
    }
  }

  return { handle };
}

module.exports = { createControl };
