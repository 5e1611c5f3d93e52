'use strict';
// The service API under /api/v1: accounts, device keys, nodes, sessions,
// traffic accounting, bootstrap and the version descriptor. Every success
// answer is the result object itself; every failure is {"error","message"}
// with a status outside 200-299.

const crypto = require('node:crypto');
const { ServiceError } = require('./http');
const { checkPassword } = require('./state');
const { TIERS, PROMO, CONTACT } = require('./seed');
const { parseP256PublicKey, verifyLoginSignature, KeyFormatError, ENVELOPE_VARIANTS } = require('./crypto');
const { releaseFileName } = require('./downloads');

const DEVICE_MEMBERS = ['device_key', 'signing_public_key', 'kx_public_key', 'device_identifier',
  'android_version', 'device_model', 'app_version', 'platform'];
const PLATFORMS = ['windows', 'linux'];
const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const USERNAME_RE = /^[A-Za-z0-9_]{3,20}$/;
const CODE_ATTEMPTS = 5;
const PAYLOAD_MODES = ['plain', 'plain_string', 'plain_missing_config', ...Object.keys(ENVELOPE_VARIANTS)];

const bad = (field) => new ServiceError(400, 'INVALID_PARAMS', `请求参数错误：${field}`);

function str(body, name, { allowEmpty = false } = {}) {
  const v = body[name];
  if (typeof v !== 'string' || (!allowEmpty && v === '')) throw bad(name);
  return v;
}

// JSON integers only: a timestamp sent as text or a counter sent as 1.5 is a
// client fault worth failing loudly.
function int(body, name, { min = 0 } = {}) {
  const v = body[name];
  if (typeof v !== 'number' || !Number.isSafeInteger(v) || v < min) throw bad(name);
  return v;
}

function checkPasswordPolicy(password) {
  if (password.length < 8 || password.length > 64) {
    throw new ServiceError(400, 'WEAK_PASSWORD', '密码长度需为 8-64 位');
  }
}

function checkEmail(email) {
  if (!EMAIL_RE.test(email)) throw new ServiceError(400, 'INVALID_EMAIL', '邮箱格式不正确');
  return email.trim().toLowerCase();
}

function maskEmail(email) {
  const [local, domain] = email.split('@');
  return `${local.slice(0, 1)}***@${domain}`;
}

function isExpired(account) {
  return Boolean(account.expire_at) && Date.parse(account.expire_at) <= Date.now();
}

function usage(account) {
  const t = account.traffic;
  const used = t.upload_bytes + t.download_bytes;
  return { used, remaining: Math.max(0, t.limit_bytes - used) };
}

function parseKey(text, code, message) {
  try {
    return parseP256PublicKey(text);
  } catch (err) {
    if (err instanceof KeyFormatError) throw new ServiceError(400, code, message, { detail: err.message });
    throw err;
  }
}

// The device description: exactly eight text members. The keys are checked
// here so that a malformed key fails the sign-in, not a later connect.
function readDevice(body, { signingKeyRequired }) {
  const d = body.device;
  if (!d || typeof d !== 'object' || Array.isArray(d)) throw bad('device');
  for (const m of DEVICE_MEMBERS) {
    if (typeof d[m] !== 'string') throw new ServiceError(400, 'INVALID_DEVICE', `设备信息不完整：${m}`);
  }
  if (d.device_key === '' || d.device_key.length > 64) throw new ServiceError(400, 'INVALID_DEVICE', '设备标识无效');
  if (!PLATFORMS.includes(d.platform)) throw new ServiceError(400, 'INVALID_PLATFORM', '不支持的平台');
  parseKey(d.kx_public_key, 'INVALID_DEVICE', '设备密钥格式错误');
  let signingKey = null;
  if (signingKeyRequired || d.signing_public_key !== '') {
    signingKey = parseKey(d.signing_public_key, 'INVALID_DEVICE', '设备签名公钥格式错误');
  }
  const description = {};
  for (const m of DEVICE_MEMBERS) description[m] = d[m];
  return { description, signingKey };
}

function createApi(panel) {
  const { state } = panel;
  const seenSignatures = new Map(); // signature -> expiry (ms); replay guard

  function settings() { return panel.settings; }

  function groupOf(id) { return state.groups.find((g) => g.id === id) || null; }

  function isLocked(account, group) {
    return !group || TIERS[group.tier].level > TIERS[account.tier].level;
  }

  function rememberDevice(username, description) {
    const now = new Date().toISOString();
    const prev = state.devices[description.device_key];
    state.devices[description.device_key] = {
      device_key: description.device_key,
      signing_public_key: description.signing_public_key || (prev && prev.signing_public_key) || '',
      kx_public_key: description.kx_public_key,
      kx_updated_at: now,
      description,
      username,
      first_seen: prev ? prev.first_seen : now,
      last_seen: now,
    };
  }

  // One device per account: every live login of the account ends; logins of
  // another device count as kicked and their sessions end with a reason that
  // names the other device.
  function startLogin(account, deviceKey) {
    let kickedPrevious = false;
    for (const [token, t] of state.liveTokens(account.username)) {
      const kicked = t.device_key !== deviceKey;
      kickedPrevious = kickedPrevious || kicked;
      t.revoked = { why: kicked ? 'kicked' : 'relogin', at: new Date().toISOString() };
      for (const s of state.liveSessions(account.username)) {
        if (s.access_token === token) state.endSession(s, kicked ? '账号已在另一台设备登录' : '账号已重新登录');
      }
    }
    const token = state.issueToken(account.username, deviceKey, settings().token_ttl_s);
    return {
      access_token: token,
      expires_at: state.tokens[token].expires_at,
      user: { username: account.username, must_change_password: account.must_change_password },
      kicked_previous: kickedPrevious,
    };
  }

  function consumeCode(email, purpose, code) {
    const rec = state.codes[email];
    const fail = new ServiceError(400, 'INVALID_CODE', '验证码错误或已过期');
    if (!rec || rec.used || rec.purpose !== purpose || Date.parse(rec.expires_at) <= Date.now()) throw fail;
    if (rec.code !== code) {
      rec.attempts += 1;
      if (rec.attempts >= CODE_ATTEMPTS) rec.used = true;
      panel.changed();
      throw fail;
    }
    rec.used = true;
  }

  function pruneSignatures(now) {
    for (const [sig, until] of seenSignatures) if (until <= now) seenSignatures.delete(sig);
  }

  // --- accounts -----------------------------------------------------------

  function login(ctx) {
    const b = ctx.body;
    const username = str(b, 'username');
    const password = str(b, 'password');
    const timestamp = int(b, 'timestamp');
    const signature = str(b, 'signature');
    const { description, signingKey } = readDevice(b, { signingKeyRequired: true });

    // Look-up forgives blanks around the name; the signature does not: it must
    // cover the name exactly as sent.
    const account = state.accounts[username.trim()];
    if (!account || !checkPassword(password, account.password_hash)) {
      throw new ServiceError(401, 'INVALID_CREDENTIALS', '用户名或密码错误');
    }
    if (account.status !== 'active') throw new ServiceError(403, 'ACCOUNT_DISABLED', '账号已被停用，请联系客服');

    const now = Date.now();
    if (Math.abs(Math.floor(now / 1000) - timestamp) > settings().login_window_s) {
      throw new ServiceError(403, 'CLOCK_SKEW', '设备时间与服务器时间相差过大，请校准系统时间后重试');
    }
    const signedText = `login|${username}|${description.device_key}|${timestamp}`;
    if (!verifyLoginSignature(signingKey, signedText, signature)) {
      throw new ServiceError(403, 'BAD_SIGNATURE', '登录签名校验失败');
    }
    pruneSignatures(now);
    if (seenSignatures.has(signature)) throw new ServiceError(403, 'REPLAYED_LOGIN', '登录请求已失效，请重试');
    seenSignatures.set(signature, now + 2 * settings().login_window_s * 1000);

    const known = state.devices[description.device_key];
    if (known && known.signing_public_key && known.signing_public_key !== description.signing_public_key) {
      throw new ServiceError(403, 'DEVICE_KEY_MISMATCH', '设备签名密钥与已登记的不一致，请联系客服重置设备');
    }
    rememberDevice(account.username, description);
    const result = startLogin(account, description.device_key);
    panel.changed();
    return result;
  }

  function register(ctx) {
    const b = ctx.body;
    const email = checkEmail(str(b, 'email'));
    const code = str(b, 'code');
    const username = str(b, 'username');
    const password = str(b, 'password');
    const { description } = readDevice(b, { signingKeyRequired: false });
    if (!USERNAME_RE.test(username)) {
      throw new ServiceError(400, 'INVALID_USERNAME', '用户名需为 3-20 位字母、数字或下划线');
    }
    checkPasswordPolicy(password);
    if (state.accountByEmail(email)) throw new ServiceError(409, 'EMAIL_TAKEN', '该邮箱已注册');
    if (state.accounts[username]) throw new ServiceError(409, 'USERNAME_TAKEN', '用户名已被占用');
    consumeCode(email, 'register', code);
    const account = state.createAccount({ username, email, password });
    rememberDevice(username, description);
    const result = startLogin(account, description.device_key);
    panel.changed();
    return result;
  }

  function sendCode(ctx) {
    const email = checkEmail(str(ctx.body, 'email'));
    const purpose = str(ctx.body, 'purpose');
    if (purpose !== 'register' && purpose !== 'reset') throw new ServiceError(400, 'INVALID_PURPOSE', '验证码用途无效');
    const owner = state.accountByEmail(email);
    if (purpose === 'register' && owner) throw new ServiceError(409, 'EMAIL_TAKEN', '该邮箱已注册');
    if (purpose === 'reset' && !owner) throw new ServiceError(404, 'EMAIL_NOT_FOUND', '该邮箱未注册');

    const now = Date.now();
    const prev = state.codes[email];
    const cooldownMs = settings().code_cooldown_s * 1000;
    if (prev && now - Date.parse(prev.sent_at) < cooldownMs) {
      const left = Math.ceil((cooldownMs - (now - Date.parse(prev.sent_at))) / 1000);
      throw new ServiceError(429, 'CODE_TOO_FREQUENT', `验证码发送太频繁，请 ${left} 秒后再试`);
    }
    state.codes[email] = {
      email,
      purpose,
      code: String(crypto.randomInt(0, 1000000)).padStart(6, '0'),
      sent_at: new Date(now).toISOString(),
      expires_at: new Date(now + settings().code_ttl_s * 1000).toISOString(),
      attempts: 0,
      used: false,
    };
    panel.changed();
    return { message: `验证码已发送至 ${maskEmail(email)}，${Math.round(settings().code_ttl_s / 60)} 分钟内有效` };
  }

  function resetPassword(ctx) {
    const email = checkEmail(str(ctx.body, 'email'));
    const code = str(ctx.body, 'code');
    const newPassword = str(ctx.body, 'new_password');
    checkPasswordPolicy(newPassword);
    const account = state.accountByEmail(email);
    if (!account) throw new ServiceError(400, 'INVALID_CODE', '验证码错误或已过期');
    consumeCode(email, 'reset', code);
    state.setPassword(account, newPassword);
    account.must_change_password = false;
    for (const { token } of state.revokeTokens(account.username, 'password_reset')) {
      for (const s of state.liveSessions(account.username)) {
        if (s.access_token === token) state.endSession(s, '密码已重置');
      }
    }
    panel.changed();
    return { username: account.username, message: '密码已重置，请使用新密码登录' };
  }

  function changePassword(ctx) {
    const oldPassword = str(ctx.body, 'old_password');
    const newPassword = str(ctx.body, 'new_password');
    const confirm = str(ctx.body, 'confirm_password');
    const account = ctx.account;
    if (!checkPassword(oldPassword, account.password_hash)) throw new ServiceError(400, 'WRONG_PASSWORD', '原密码错误');
    if (newPassword !== confirm) throw new ServiceError(400, 'PASSWORD_MISMATCH', '两次输入的新密码不一致');
    checkPasswordPolicy(newPassword);
    if (newPassword === oldPassword) throw new ServiceError(400, 'SAME_PASSWORD', '新密码不能与原密码相同');
    state.setPassword(account, newPassword);
    account.must_change_password = false;
    panel.changed();
    return { message: '密码已修改' };
  }

  function logout(ctx) {
    ctx.tokenRecord.revoked = { why: 'logout', at: new Date().toISOString() };
    for (const s of state.liveSessions(ctx.account.username)) {
      if (s.access_token === ctx.token) state.endSession(s, '已退出登录');
    }
    panel.changed();
    return { message: '已退出登录' };
  }

  // --- account views -------------------------------------------------------

  function me(ctx) {
    const a = ctx.account;
    const group = groupOf(a.group_id);
    const { used, remaining } = usage(a);
    const live = state.liveSessions(a.username)[0];
    return {
      username: a.username,
      status: a.status,
      expire_at: a.expire_at,
      warning_count: a.warning_count,
      node_group: group ? { id: group.id, name: group.name } : null,
      traffic: {
        upload_bytes: a.traffic.upload_bytes,
        download_bytes: a.traffic.download_bytes,
        used_bytes: used,
        limit_bytes: a.traffic.limit_bytes,
        remaining_bytes: remaining,
        // The client's account page reads these three; this panel keeps no calendar, so
        // the day and the month are everything charged so far.
        today_bytes: used,
        month_bytes: used,
        total_bytes: used,
      },
      session: live
        ? { active: true, session_id: live.session_id, node_id: live.node_id, node_name: live.node_name, started_at: live.started_at }
        : { active: false },
      promo: PROMO,
      tier: a.tier,
      expired: isExpired(a),
      email: a.email || null,
    };
  }

  function quota(ctx) {
    const a = ctx.account;
    const { used, remaining } = usage(a);
    return {
      tier: a.tier,
      tier_label: TIERS[a.tier].label,
      upload_bytes: a.traffic.upload_bytes,
      download_bytes: a.traffic.download_bytes,
      used_bytes: used,
      limit_bytes: a.traffic.limit_bytes,
      remaining_bytes: remaining,
      // The members the client's quota tile reads; every account here has a limit.
      unlimited: false,
      quota_bytes: a.traffic.limit_bytes,
      remain_bytes: remaining,
      percent: a.traffic.limit_bytes > 0 ? Math.min(100, Math.floor((used * 100) / a.traffic.limit_bytes)) : 0,
      expire_at: a.expire_at,
      expired: isExpired(a),
    };
  }

  function nodes(ctx) {
    const a = ctx.account;
    const live = state.liveSessions();
    const group = groupOf(a.group_id);
    return {
      group: group ? { id: group.id, name: group.name, tier: group.tier } : null,
      tier: { ...TIERS[a.tier] },
      online: live.length,
      nodes: state.nodes.map((n) => {
        const g = groupOf(n.group_id);
        return {
          id: n.id,
          name: n.name,
          role: n.role,
          enabled: n.enabled,
          active: n.enabled && n.active,
          group_id: n.group_id,
          group_name: g ? g.name : '',
          group_tier: g ? g.tier : '',
          locked: isLocked(a, g),
        };
      }),
      groups: state.groups.map((g) => {
        const ids = state.nodes.filter((n) => n.group_id === g.id).map((n) => n.id);
        return {
          id: g.id,
          name: g.name,
          tier: g.tier,
          locked: isLocked(a, g),
          online: live.filter((s) => ids.includes(s.node_id)).length,
          max_online: g.max_online,
          node_count: ids.length,
        };
      }),
    };
  }

  function bootstrap() {
    return {
      server_time: new Date().toISOString(),
      maintenance: panel.maintenanceView(),
      announcements: panel.announcements.map((x) => ({ ...x })),
      contact: CONTACT,
      promo: PROMO,
    };
  }

  // --- device keys and sessions ---------------------------------------------

  function publishKx(ctx) {
    const text = str(ctx.body, 'kx_public_key');
    parseKey(text, 'INVALID_KX_KEY', '密钥格式错误');
    const device = state.devices[ctx.tokenRecord.device_key];
    device.kx_public_key = text;
    device.kx_updated_at = new Date().toISOString();
    panel.changed();
    return { ok: true };
  }

  function pickNode(account, body) {
    if (Object.prototype.hasOwnProperty.call(body, 'node_id')) {
      const id = body.node_id;
      if (typeof id !== 'number' || !Number.isSafeInteger(id) || id <= 0) {
        throw new ServiceError(400, 'INVALID_NODE', '节点编号无效');
      }
      const node = state.nodes.find((n) => n.id === id);
      if (!node) throw new ServiceError(404, 'NODE_NOT_FOUND', '节点不存在');
      if (!node.enabled) throw new ServiceError(400, 'NODE_DISABLED', '该节点已停用');
      if (isLocked(account, groupOf(node.group_id))) {
        throw new ServiceError(403, 'NODE_LOCKED', '当前套餐无法使用该节点，请升级套餐');
      }
      return node;
    }
    const usable = state.nodes
      .filter((n) => n.enabled && n.active && !isLocked(account, groupOf(n.group_id)))
      .sort((x, y) => (y.role === 'PRIMARY') - (x.role === 'PRIMARY') || x.id - y.id);
    if (!usable.length) throw new ServiceError(503, 'NO_NODE', '暂无可用节点');
    return usable[0];
  }

  function buildPayload(ctx, node) {
    const mode = (ctx.rule && ctx.rule.payload_mode) || settings().payload_mode;
    const description = panel.nodeDescription(node);
    if (mode === 'plain') return { mode: 'plain', config: description };
    if (mode === 'plain_string') return { mode: 'plain', config: JSON.stringify(description) };
    if (mode === 'plain_missing_config') return { mode: 'plain' };
    const seal = ENVELOPE_VARIANTS[mode];
    const kxText = state.devices[ctx.tokenRecord.device_key].kx_public_key;
    if (!kxText) throw new ServiceError(409, 'KX_KEY_MISSING', '设备密钥未上报，请稍后重试');
    return { mode: 'sealed', ...seal(parseP256PublicKey(kxText), JSON.stringify(description)) };
  }

  function connect(ctx) {
    const a = ctx.account;
    if (isExpired(a)) throw new ServiceError(403, 'ACCOUNT_EXPIRED', '账号已到期，请续费后再连接');
    if (usage(a).remaining <= 0) throw new ServiceError(403, 'QUOTA_EXCEEDED', '本期流量已用尽，请等待重置或升级套餐');
    if (a.must_change_password) throw new ServiceError(403, 'PASSWORD_CHANGE_REQUIRED', '请先修改初始密码');
    const node = pickNode(a, ctx.body);
    const payload = buildPayload(ctx, node);
    // One connection per account: a new session replaces whatever ran before.
    for (const s of state.liveSessions(a.username)) state.endSession(s, '已建立新的连接');
    const session = state.openSession(a.username, ctx.token, node);
    panel.changed();
    return { session_id: session.session_id, session_token: session.session_token, node_name: node.name, payload };
  }

  function ownSession(ctx) {
    const token = str(ctx.body, 'session_token');
    const s = state.sessions[token];
    if (!s || s.username !== ctx.account.username) throw new ServiceError(404, 'SESSION_NOT_FOUND', '会话不存在');
    return s;
  }

  function heartbeat(ctx) {
    const entry = { at: new Date().toISOString(), username: ctx.account.username, session_token: ctx.body.session_token };
    panel.records.heartbeats.push(entry);
    const s = ownSession(ctx);
    entry.session_id = s.session_id;
    let answer;
    if (s.pending_end) {
      answer = { ...s.pending_end };
      state.endSession(s, s.pending_end.reason || '服务端要求断开');
      s.pending_end = null;
    } else if (s.ended) {
      answer = { state: 'closed', reason: s.ended.reason };
    } else {
      s.last_heartbeat_at = entry.at;
      answer = { state: 'ok', session_id: s.session_id, server_time: entry.at };
    }
    entry.answer = answer;
    panel.changed();
    return answer;
  }

  function syncTraffic(ctx) {
    const b = ctx.body;
    const entry = {
      at: new Date().toISOString(),
      username: ctx.account.username,
      session_token: b.session_token,
      counter: b.counter,
      upload_delta: b.upload_delta,
      download_delta: b.download_delta,
      accepted: false,
    };
    panel.records.traffic.push(entry);
    const s = ownSession(ctx);
    const counter = int(b, 'counter', { min: 1 });
    const up = int(b, 'upload_delta');
    const down = int(b, 'download_delta');
    entry.session_id = s.session_id;
    if (s.ended) throw new ServiceError(409, 'SESSION_CLOSED', '会话已结束');
    if (counter <= s.last_counter) throw new ServiceError(409, 'STALE_COUNTER', '流量上报序号重复');
    s.last_counter = counter;
    s.upload_bytes += up;
    s.download_bytes += down;
    ctx.account.traffic.upload_bytes += up;
    ctx.account.traffic.download_bytes += down;
    entry.accepted = true;
    panel.changed();
    const { used, remaining } = usage(ctx.account);
    return { ok: true, counter, used_bytes: used, remaining_bytes: remaining };
  }

  function disconnect(ctx) {
    const s = ownSession(ctx);
    const wasLive = !s.ended;
    state.endSession(s, '客户端断开');
    panel.changed();
    return { ok: true, closed: wasLive };
  }

  // --- version --------------------------------------------------------------

  function version(ctx) {
    const codeText = ctx.query.get('version_code');
    if (codeText === null || !/^\d{1,9}$/.test(codeText)) throw bad('version_code');
    const platform = ctx.query.get('platform') || ctx.req.headers['x-client-platform'];
    if (!PLATFORMS.includes(platform)) throw new ServiceError(400, 'INVALID_PLATFORM', '不支持的平台');
    const offer = panel.versions[platform];
    if (!offer || !(offer.version_code > Number(codeText) || offer.serve_always)) {
      return panel.noneAnswer(offer);
    }
    const build = panel.releaseBuild(platform, offer);
    return {
      version_name: offer.version_name,
      version_code: offer.version_code,
      download_url: offer.download_url !== undefined ? offer.download_url
        : `${ctx.origin}/downloads/client/${platform}/${releaseFileName(platform, offer.version_code)}`,
      file_size: offer.file_size !== undefined ? offer.file_size : build.length,
      sha256: offer.sha256 !== undefined ? offer.sha256 : crypto.createHash('sha256').update(build).digest('hex'),
      release_notes: offer.release_notes,
      mandatory: offer.mandatory,
      minimum_version_code: offer.minimum_version_code,
    };
  }

  const routes = [
    { method: 'POST', path: '/auth/login', handler: login },
    { method: 'POST', path: '/auth/register', handler: register },
    { method: 'POST', path: '/auth/send-code', handler: sendCode },
    { method: 'POST', path: '/auth/reset-password', handler: resetPassword },
    { method: 'POST', path: '/auth/change-password', auth: true, handler: changePassword },
    { method: 'POST', path: '/auth/logout', auth: true, body: 'ignore', handler: logout },
    { method: 'GET', path: '/me', auth: true, handler: me },
    { method: 'GET', path: '/quota', auth: true, handler: quota },
    { method: 'GET', path: '/nodes', auth: true, handler: nodes },
    { method: 'GET', path: '/bootstrap', duringMaintenance: true, handler: bootstrap },
    { method: 'POST', path: '/device/kx', auth: true, handler: publishKx },
    { method: 'POST', path: '/session/connect', auth: true, handler: connect },
    { method: 'POST', path: '/session/heartbeat', auth: true, handler: heartbeat },
    { method: 'POST', path: '/session/disconnect', auth: true, handler: disconnect },
    { method: 'POST', path: '/traffic/sync', auth: true, handler: syncTraffic },
    { method: 'GET', path: '/app/version', duringMaintenance: true, handler: version },
  ];
  return { routes };
}

module.exports = { createApi, DEVICE_MEMBERS, PAYLOAD_MODES };
