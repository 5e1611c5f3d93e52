'use strict';
// Behaviour rules: test-controlled deviations from the normal answer of
// matching requests (delays, lost connections, error statuses, odd bodies,
// shaped downloads). The first matching rule applies; a rule with "times"
// retires after that many uses.

const { JSON_TYPE } = require('./http');

const STATUS_TEXT = { 500: 'Internal Server Error', 502: 'Bad Gateway', 503: 'Service Temporarily Unavailable', 504: 'Gateway Time-out' };

function htmlErrorPage(status) {
  const title = `${status} ${STATUS_TEXT[status] || 'Error'}`;
  return `<html>\r\n<head><title>${title}</title></head>\r\n<body>\r\n<center><h1>${title}</h1></center>\r\n`
    + '<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n';
}

// Named answers that tests ask for most; "status" in the rule overrides the
// preset's own.
const PRESETS = {
  rate_limit: () => ({ status: 429, body: { error: 'RATE_LIMITED', message: '请求过于频繁，请稍后再试' } }),
  html_error: (status = 503) => ({ status, body: htmlErrorPage(status), content_type: 'text/html' }),
  server_error: () => ({ status: 500, body: { error: 'INTERNAL', message: '服务器内部错误' } }),
  unauthorized: () => ({ status: 401, body: { error: 'UNAUTHORIZED', message: '登录已失效，请重新登录' } }),
  malformed_json: () => ({ status: 200, body: '{"access_token": "tok', content_type: JSON_TYPE }),
  not_json: () => ({ status: 200, body: 'OK', content_type: 'text/plain; charset=utf-8' }),
  null_body: () => ({ status: 200, body: ' \n null \t', content_type: JSON_TYPE }),
  empty_body: () => ({ status: 200, body: '', content_type: JSON_TYPE }),
};

const FIELDS = {
  method: 'string',
  path: 'string',
  listener: 'string',
  times: 'number',
  delay_ms: 'number',
  hold: 'boolean',
  drop: 'boolean',
  preset: 'string',
  status: 'number',
  body: 'any',
  content_type: 'string',
  headers: 'object',
  merge: 'object',
  payload_mode: 'string',
  no_length: 'boolean',
  truncate_after: 'number',
  throttle_bps: 'number',
};

class RuleError extends Error {}

class Rules {
  constructor() {
    this.list = [];
    this.nextId = 1;
  }

  clear() {
    this.list = [];
  }

  add(fields, { payloadModes }) {
    if (!fields || typeof fields !== 'object' || Array.isArray(fields)) throw new RuleError('rule must be an object');
    for (const [k, v] of Object.entries(fields)) {
      const want = FIELDS[k];
      if (!want) throw new RuleError(`unknown rule field "${k}"`);
      if (want !== 'any' && typeof v !== want) throw new RuleError(`rule field "${k}" must be a ${want}`);
    }
    if (fields.preset && !PRESETS[fields.preset]) throw new RuleError(`unknown preset "${fields.preset}"`);
    if (fields.payload_mode && !payloadModes.includes(fields.payload_mode)) {
      throw new RuleError(`unknown payload_mode "${fields.payload_mode}"`);
    }
    const rule = { id: this.nextId++, ...fields, used: 0 };
    if (rule.method) rule.method = rule.method.toUpperCase();
    this.list.push(rule);
    return rule;
  }

  // path matches the full request path ("/api/v1/me", "/downloads/core-win.zip")
  // or the path below the API base ("/me"); "*" matches every request.
  take({ method, path, apiPath, listener }) {
    const rule = this.list.find((r) => (!r.method || r.method === method)
      && (!r.path || r.path === '*' || r.path === path || r.path === apiPath)
      && (!r.listener || r.listener === listener));
    if (!rule) return null;
    rule.used += 1;
    if (rule.times !== undefined && rule.used >= rule.times) this.list = this.list.filter((r) => r !== rule);
    return rule;
  }
}

// The fixed answer a rule asks for, or null when the request should be
// carried out normally.
function ruleAnswer(rule) {
  let answer = null;
  if (rule.preset) answer = PRESETS[rule.preset](rule.status);
  if (rule.status !== undefined || rule.body !== undefined) {
    answer = { ...(answer || { status: 200 }), ...(rule.status !== undefined ? { status: rule.status } : {}) };
    if (rule.body !== undefined) answer.body = rule.body;
  }
  if (!answer) return null;
  if (rule.content_type) answer.content_type = rule.content_type;
  const isText = typeof answer.body === 'string';
  return {
    status: answer.status,
    body: isText ? answer.body : JSON.stringify(answer.body === undefined ? {} : answer.body),
    content_type: answer.content_type || JSON_TYPE,
    headers: rule.headers || {},
  };
}

module.exports = { Rules, RuleError, ruleAnswer, PRESETS, htmlErrorPage };
