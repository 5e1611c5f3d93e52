'use strict';
// File downloads (core pack, new client builds) and the probe page. Downloads
// can be told to omit their length, break off midway or trickle, so the
// client's progress and failure paths meet a real transfer.

const crypto = require('node:crypto');
const { sendRaw, abortBody, gone, requestHost } = require('./http');

const CORE_PACK_PATHS = ['/downloads/core-linux.zip', '/downloads/core-win.zip'];
const DEFAULT_BUILD_BYTES = 1024 * 1024;

function releaseFileName(platform, versionCode) {
  return platform === 'windows' ? `KelvoraVPN-${versionCode}.exe` : `KelvoraVPN-${versionCode}`;
}

// Stand-in content for an offered build when no file was given: stable for a
// platform and version code, so its digest can be computed by anyone.
function synthesizedBuild(platform, versionCode, size = DEFAULT_BUILD_BYTES) {
  const head = Buffer.from(`KelvoraVPN ${platform} build ${versionCode}\n`, 'utf8');
  const rest = Math.max(0, size - head.length);
  const body = crypto.createHash('shake256', { outputLength: rest }).update(`${platform}:${versionCode}`).digest();
  return Buffer.concat([head, body]);
}

// Writes bytes as a download, shaped by the matching behaviour rule:
// no_length (no Content-Length), truncate_after (break the transfer after N
// bytes), throttle_bps (pace the body).
function serveBytes(req, res, bytes, contentType, rule = {}) {
  res.statusCode = 200;
  res.setHeader('Content-Type', contentType);
  res.setHeader('Cache-Control', 'no-store');
  if (!rule.no_length) res.setHeader('Content-Length', String(bytes.length));
  const end = rule.truncate_after !== undefined ? Math.min(rule.truncate_after, bytes.length) : bytes.length;
  const finish = () => {
    if (end < bytes.length) abortBody(req, res);
    else res.end();
  };
  if (!rule.throttle_bps) {
    if (end === 0) return finish();
    res.write(bytes.subarray(0, end), finish);
    return undefined;
  }
  const tickMs = 50;
  const chunk = Math.max(1, Math.floor((rule.throttle_bps * tickMs) / 1000));
  let pos = 0;
  const timer = setInterval(() => {
    if (gone(res)) { clearInterval(timer); return; }
    const next = Math.min(end, pos + chunk);
    const piece = bytes.subarray(pos, next);
    pos = next;
    if (pos >= end) {
      clearInterval(timer);
      if (piece.length) res.write(piece, finish);
      else finish();
    } else {
      res.write(piece);
    }
  }, tickMs);
  res.once('close', () => clearInterval(timer));
  return undefined;
}

// A small text page in the shape of a CDN trace page: the latency probe only
// needs status 200 and a short body; the fields help when reading logs.
function tracePage(req, listener) {
  const lines = [
    'fl=kelvora-devpanel',
    `h=${requestHost(req)}`,
    `ip=${(req.socket && req.socket.remoteAddress) || ''}`,
    `ts=${(Date.now() / 1000).toFixed(3)}`,
    `visit_scheme=${listener.scheme}`,
    `uag=${req.headers['user-agent'] || ''}`,
    'colo=DEV',
    `http=http/${req.httpVersion}`,
    'loc=ZZ',
    'warp=off',
  ];
  return `${lines.join('\n')}\n`;
}

function serveDownload(panel, ctx) {
  const { req, res, path, rule, listener } = ctx;
  if (path === '/cdn-cgi/trace') {
    sendRaw(res, 200, tracePage(req, listener), 'text/plain; charset=utf-8');
    return true;
  }
  if (CORE_PACK_PATHS.includes(path)) {
    if (!panel.corePack) return false;
    serveBytes(req, res, panel.corePack, 'application/zip', rule || {});
    return true;
  }
  const m = /^\/downloads\/client\/(windows|linux)\/([^/]+)$/.exec(path);
  if (m) {
    const offer = panel.versions[m[1]];
    if (!offer || m[2] !== releaseFileName(m[1], offer.version_code)) return false;
    serveBytes(req, res, panel.releaseBuild(m[1], offer), 'application/octet-stream', rule || {});
    return true;
  }
  return false;
}

module.exports = { CORE_PACK_PATHS, releaseFileName, synthesizedBuild, serveBytes, serveDownload };
