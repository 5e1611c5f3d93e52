'use strict';
// Small HTTP helpers shared by the API, the downloads and the control routes.
// Requests arrive over HTTP/1.1 or HTTP/2 (compat API), so everything here
// works on both request/response flavours.

const net = require('node:net');
const http2 = require('node:http2');

const JSON_TYPE = 'application/json; charset=utf-8';
const MAX_BODY_BYTES = 1024 * 1024;

// An answer outside 200-299 in the service's error shape {"error","message"}.
class ServiceError extends Error {
  constructor(status, code, message, extra = {}) {
    super(message);
    this.status = status;
    this.code = code;
    this.extra = extra;
  }
}

function gone(res) {
  return res.destroyed || res.writableEnded || (res.stream && res.stream.destroyed);
}

function sendRaw(res, status, body, contentType, headers = {}) {
  if (gone(res)) return;
  const buf = Buffer.isBuffer(body) ? body : Buffer.from(String(body), 'utf8');
  res.statusCode = status;
  if (contentType) res.setHeader('Content-Type', contentType);
  res.setHeader('Content-Length', String(buf.length));
  res.setHeader('Cache-Control', 'no-store');
  for (const [k, v] of Object.entries(headers)) res.setHeader(k, v);
  res.end(buf);
}

function sendJson(res, status, value, headers) {
  sendRaw(res, status, JSON.stringify(value), JSON_TYPE, headers);
}

function sendError(res, err) {
  sendJson(res, err.status, { error: err.code, message: err.message, ...err.extra });
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY_BYTES) {
        reject(new ServiceError(413, 'BODY_TOO_LARGE', '请求内容过大'));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
    req.on('aborted', () => reject(new Error('request aborted')));
  });
}

// Ends the exchange without any HTTP answer, the way a crashed or unplugged
// server looks to a client: HTTP/1 loses its TCP connection, HTTP/2 its whole
// session (not only the stream, which a client could retry on the same
// connection).
function dropConnection(req) {
  if (req.stream && req.stream.session) {
    req.stream.session.destroy();
  } else if (req.socket) {
    req.socket.destroy();
  }
}

// Cuts a body off midway: the client sees its transfer break, not an end.
function abortBody(req, res) {
  if (req.stream) {
    req.stream.close(http2.constants.NGHTTP2_INTERNAL_ERROR);
  } else {
    res.socket && res.socket.destroy();
  }
}

function isLoopback(address) {
  if (typeof address !== 'string') return false;
  let a = address;
  if (a.toLowerCase().startsWith('::ffff:')) a = a.slice(7);
  if (a === '::1') return true;
  return net.isIPv4(a) && a.startsWith('127.');
}

function sleep(ms, res) {
  return new Promise((resolve) => {
    const t = setTimeout(resolve, ms);
    // A client that gave up ends the wait early; nothing will read the answer.
    if (res) res.once('close', () => { clearTimeout(t); resolve(); });
  });
}

// Header names lower-cased, HTTP/2 pseudo-headers left out (their values are
// reported separately as method, path and host).
function plainHeaders(req) {
  const out = {};
  for (const [k, v] of Object.entries(req.headers)) {
    if (!k.startsWith(':')) out[k] = v;
  }
  return out;
}

function requestHost(req) {
  return req.headers.host || req.headers[':authority'] || '';
}

module.exports = {
  JSON_TYPE,
  ServiceError,
  sendRaw,
  sendJson,
  sendError,
  readBody,
  dropConnection,
  abortBody,
  isLoopback,
  sleep,
  plainHeaders,
  requestHost,
  gone,
};
