'use strict';
// One listening address of the panel. HTTPS listeners speak HTTP/2 and
// HTTP/1.1 (ALPN), as the client attempts HTTP/2. A listener can be taken
// down and brought back on the same port so fail-over is tested against a
// real refused connection.

const http = require('node:http');
const http2 = require('node:http2');

function hostForUrl(host) {
  return host.includes(':') ? `[${host}]` : host;
}

class Listener {
  // role: "api" (service API, downloads, probe page, control), "downloads"
  // (downloads and probe page only), "control" (control endpoint only).
  constructor({ name, role, scheme, host, urlHost, port, tls, onRequest }) {
    Object.assign(this, { name, role, scheme, host, urlHost: urlHost || host, port });
    this.mode = 'down';
    this.sockets = new Set();
    const handler = (req, res) => onRequest(req, res, this);
    this.server = scheme === 'https'
      ? http2.createSecureServer({ ...tls, allowHTTP1: true, minVersion: 'TLSv1.2' }, handler)
      : http.createServer(handler);
    this.server.on('connection', (socket) => {
      this.sockets.add(socket);
      socket.once('close', () => this.sockets.delete(socket));
    });
    // Handshake failures (a client that refuses our certificate) and broken
    // sessions are the client's business; they must not stop the panel.
    this.server.on('tlsClientError', () => {});
    this.server.on('sessionError', () => {});
    this.server.on('clientError', (err, socket) => socket.destroy());
  }

  get url() {
    return `${this.scheme}://${hostForUrl(this.urlHost)}:${this.port}`;
  }

  get baseUrl() {
    return `${this.url}/api/v1`;
  }

  listen() {
    return new Promise((resolve, reject) => {
      const onError = (err) => reject(err);
      this.server.once('error', onError);
      this.server.listen({ port: this.port, host: this.host, exclusive: true }, () => {
        this.server.removeListener('error', onError);
        this.port = this.server.address().port;
        this.mode = 'up';
        resolve(this.port);
      });
    });
  }

  cutConnections() {
    for (const s of this.sockets) s.destroy();
    this.sockets.clear();
  }

  // "down" closes the listening socket at once (new connections are refused)
  // and cuts the open ones, after `later` fires when one is given.
  async setMode(mode, { later } = {}) {
    if (mode === this.mode) return;
    if (mode === 'down') {
      this.mode = 'down';
      this.server.close();
      if (later) later(() => this.cutConnections());
      else this.cutConnections();
      return;
    }
    if (this.mode === 'down') await this.listen();
    this.mode = mode;
  }

  close() {
    this.mode = 'down';
    this.server.close();
    this.cutConnections();
  }
}

module.exports = { Listener };
