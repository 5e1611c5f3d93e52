'use strict';
// The panel: its state, run-time settings and the request pipeline shared by
// all listeners (record -> behaviour rule -> API route or download).

const crypto = require('node:crypto');
const { PanelState } = require('./state');
const { ANNOUNCEMENTS } = require('./seed');
const { createApi } = require('./api');
const { createControl } = require('./control');
const { serveDownload, synthesizedBuild } = require('./downloads');
const { Rules, ruleAnswer } = require('./rules');
const http = require('./http');

const API_PREFIX = '/api/v1';
const RECORD_LIMIT = 5000;

// A success answer that is not a JSON object (an empty or "null" body).
class RawAnswer {
  constructor(body, contentType = http.JSON_TYPE) {
    this.body = body;
    this.contentType = contentType;
  }
}

class Panel {
  constructor(options) {
    this.options = options;
    this.state = new PanelState(options.data);
    this.corePack = options.corePack || null;
    this.updateFile = options.updateFile || null;
    this.listeners = new Map();
    this.log = options.quiet ? () => {} : (line) => process.stderr.write(`[devpanel] ${line}\n`);
    this.resetRuntime();
    this.api = createApi(this);
    this.control = createControl(this);
  }

  // Everything tests switch on demand starts over here; accounts and the
  // rest of the durable state are reseeded separately (PanelState.reset).
  resetRuntime() {
    const o = this.options;
    this.settings = {
      payload_mode: 'sealed',
      login_window_s: o.loginWindow,
      code_cooldown_s: o.codeCooldown,
      code_ttl_s: 600,
      token_ttl_s: 30 * 24 * 3600,
      version_none_body: 'null',
    };
    this.maintenance = { enabled: false, mode: '', title: '', content: '', until: '', block: false };
    this.announcements = ANNOUNCEMENTS.map((a) => ({ ...a }));
    this.versions = { windows: null, linux: null };
    if (o.offerVersion) {
      for (const p of Object.keys(this.versions)) this.versions[p] = this.makeOffer({ version_code: o.offerVersion });
    }
    this.rules = new Rules();
    this.records = { requests: [], heartbeats: [], traffic: [] };
    this.nextRecord = 1;
    if (this.holds) for (const h of this.holds) h.release();
    this.holds = [];
  }

  // Keeps an answer back until the control endpoint releases it (or the client gives up),
  // so a test can look at the client while it waits, for as long as it needs.
  held(rule, res) {
    return new Promise((resolve) => {
      const hold = { rule: rule.id, path: rule.path || '*', since: new Date().toISOString() };
      hold.release = () => {
        this.holds = this.holds.filter((h) => h !== hold);
        resolve();
      };
      this.holds.push(hold);
      res.once('close', hold.release);
    });
  }

  changed() {
    this.state.save();
  }

  makeOffer(fields) {
    const code = fields.version_code;
    return {
      version_name: `2.1.${code - 55}`,
      release_notes: '修复若干问题，提升连接稳定性。',
      mandatory: false,
      minimum_version_code: 0,
      serve_always: false,
      ...fields,
    };
  }

  releaseBuild(platform, offer) {
    if (offer.content) return offer.content;
    if (this.updateFile) return this.updateFile;
    if (!offer.synthesized) offer.synthesized = synthesizedBuild(platform, offer.version_code, offer.size);
    return offer.synthesized;
  }

  noneAnswer(offer) {
    const kind = (offer && offer.none_body) || this.settings.version_none_body;
    return new RawAnswer(kind === 'empty' ? '' : 'null');
  }

  maintenanceView() {
    const { block, ...view } = this.maintenance;
    return view;
  }

  nodeDescription(node) {
    const o = this.options;
    return {
      server: o.nodeAddress,
      port: o.nodePort,
      uuid: o.nodeUuid,
      encryption: 'none',
      transport: 'tcp',
      security: 'none',
      remark: node.name,
      ...o.nodeConfig,
      ...node.config,
    };
  }

  // Looks the bearer token up; every failure is the 401 a lost login gets.
  authenticate(ctx) {
    const m = /^Bearer (\S+)$/.exec(ctx.req.headers.authorization || '');
    if (!m) throw new http.ServiceError(401, 'UNAUTHORIZED', '请先登录');
    const t = this.state.tokens[m[1]];
    if (!t) throw new http.ServiceError(401, 'TOKEN_INVALID', '登录已失效，请重新登录');
    if (t.revoked) {
      if (t.revoked.why === 'kicked') throw new http.ServiceError(401, 'TOKEN_KICKED', '账号已在其它设备登录，请重新登录');
      throw new http.ServiceError(401, 'TOKEN_REVOKED', t.revoked.message || '登录已失效，请重新登录');
    }
    if (Date.parse(t.expires_at) <= Date.now()) throw new http.ServiceError(401, 'TOKEN_EXPIRED', '登录已过期，请重新登录');
    const account = this.state.accounts[t.username];
    if (!account) throw new http.ServiceError(401, 'TOKEN_INVALID', '登录已失效，请重新登录');
    if (account.status !== 'active') throw new http.ServiceError(403, 'ACCOUNT_DISABLED', '账号已被停用，请联系客服');
    ctx.token = m[1];
    ctx.tokenRecord = t;
    ctx.account = account;
    ctx.record.username = account.username;
  }

  record(list, entry) {
    list.push(entry);
    if (list.length > RECORD_LIMIT) list.splice(0, list.length - RECORD_LIMIT);
  }

  async handle(req, res, listener) {
    let url;
    try {
      url = new URL(req.url, 'http://panel.invalid');
    } catch {
      http.sendJson(res, 400, { error: 'BAD_REQUEST', message: '请求格式错误' });
      return;
    }
    const path = url.pathname;
    if (path === '/__control' || path.startsWith('/__control/')) {
      await this.control.handle(req, res, url);
      return;
    }
    if (listener.role === 'control') {
      http.sendJson(res, 404, { error: 'NOT_FOUND', message: 'control listener serves /__control/ only' });
      return;
    }
    if (listener.mode === 'drop') {
      http.dropConnection(req);
      return;
    }

    const started = Date.now();
    const apiPath = path.startsWith(`${API_PREFIX}/`) ? path.slice(API_PREFIX.length) : null;
    const entry = {
      seq: this.nextRecord++,
      at: new Date(started).toISOString(),
      listener: listener.name,
      remote: req.socket ? req.socket.remoteAddress : '',
      http_version: req.httpVersion,
      method: req.method,
      path,
      api_path: apiPath,
      query: url.search,
      headers: http.plainHeaders(req),
      body_text: '',
      body: null,
      status: null,
      username: null,
    };
    this.record(this.records.requests, entry);
    res.once('finish', () => {
      entry.status = res.statusCode;
      this.log(`${listener.name} ${req.method} ${req.url} ${res.statusCode} ${Date.now() - started}ms`);
    });

    let raw;
    try {
      raw = await http.readBody(req);
    } catch (err) {
      if (err instanceof http.ServiceError) http.sendError(res, err);
      return;
    }
    entry.body_text = raw.toString('utf8');
    try {
      entry.body = raw.length ? JSON.parse(entry.body_text) : null;
    } catch {
      entry.body = null;
    }

    const rule = this.rules.take({ method: req.method, path, apiPath, listener: listener.name });
    entry.rule = rule ? rule.id : null;
    const ctx = { req, res, url, path, apiPath, query: url.searchParams, raw, rule, listener, record: entry,
      origin: `${listener.scheme}://${http.requestHost(req)}` };
    if (rule && rule.delay_ms) {
      await http.sleep(rule.delay_ms, res);
      if (http.gone(res)) return;
    }
    if (rule && rule.hold) {
      await this.held(rule, res);
      if (http.gone(res)) return;
    }
    if (rule && rule.drop) {
      entry.dropped = true;
      http.dropConnection(req);
      return;
    }
    const fixed = rule && ruleAnswer(rule);
    if (fixed) {
      http.sendRaw(res, fixed.status, fixed.body, fixed.content_type, fixed.headers);
      return;
    }

    if (apiPath !== null && listener.role === 'api') {
      await this.dispatchApi(ctx);
      return;
    }
    if (!serveDownload(this, ctx)) {
      http.sendJson(res, 404, { error: 'NOT_FOUND', message: '资源不存在' });
    }
  }

  async dispatchApi(ctx) {
    const { req, res } = ctx;
    const routes = this.api.routes.filter((r) => r.path === ctx.apiPath);
    const route = routes.find((r) => r.method === req.method);
    try {
      if (!routes.length) throw new http.ServiceError(404, 'NOT_FOUND', '接口不存在');
      if (!route) throw new http.ServiceError(405, 'METHOD_NOT_ALLOWED', '请求方法不被支持');
      if (this.maintenance.enabled && this.maintenance.block && !route.duringMaintenance) {
        throw new http.ServiceError(503, 'MAINTENANCE', this.maintenance.content || '系统维护中，请稍后再试');
      }
      if (route.auth) this.authenticate(ctx);
      ctx.body = {};
      if (req.method === 'POST' && route.body !== 'ignore' && ctx.raw.length) {
        if (!/^application\/json\b/i.test(req.headers['content-type'] || '')) {
          throw new http.ServiceError(415, 'UNSUPPORTED_MEDIA_TYPE', '请求格式错误');
        }
        let parsed;
        try {
          parsed = JSON.parse(ctx.raw.toString('utf8'));
        } catch {
          throw new http.ServiceError(400, 'BAD_JSON', '请求格式错误');
        }
        if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) {
          throw new http.ServiceError(400, 'BAD_JSON', '请求格式错误');
        }
        ctx.body = parsed;
      }
      const result = await route.handler(ctx);
      if (result instanceof RawAnswer) {
        http.sendRaw(res, 200, result.body, result.contentType);
        return;
      }
      http.sendJson(res, 200, ctx.rule && ctx.rule.merge ? { ...result, ...ctx.rule.merge } : result);
    } catch (err) {
      if (err instanceof http.ServiceError) {
        http.sendError(res, err);
        return;
      }
      this.log(`internal error on ${req.method} ${ctx.path}: ${err.stack || err}`);
      http.sendJson(res, 500, { error: 'INTERNAL', message: '服务器内部错误' });
    }
  }
}

module.exports = { Panel, RawAnswer, API_PREFIX };
