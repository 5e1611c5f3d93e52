#!/usr/bin/env node
'use strict';
// Reference panel: a development stand-in for the subscription service,
// listening on a primary and a fallback loopback address. Prints
// "READY <primary base URL> <fallback base URL>" once both listen.

const fs = require('node:fs');
const { parseOptions, OptionError, USAGE } = require('./lib/options');
const { Panel } = require('./lib/panel');
const { Listener } = require('./lib/listeners');

const PORT_ATTEMPTS = 20;

function readFile(what, file) {
  try {
    return fs.readFileSync(file);
  } catch (err) {
    throw new OptionError(`${what}: ${err.message}`);
  }
}

function loadOptions(argv) {
  const opts = parseOptions(argv);
  if (opts.help) return opts;
  opts.tls = { cert: readFile('--cert', opts.cert), key: readFile('--key', opts.key) };
  if (opts.ca) opts.caPem = readFile('--ca', opts.ca).toString('utf8');
  if (opts.corePack) opts.corePack = readFile('--core-pack', opts.corePack);
  if (opts.updateFile) opts.updateFile = readFile('--update-file', opts.updateFile);
  if (opts.nodeConfig) {
    let parsed;
    try {
      parsed = JSON.parse(readFile('--node-config', opts.nodeConfig).toString('utf8'));
    } catch (err) {
      if (err instanceof OptionError) throw err;
      throw new OptionError(`--node-config: ${err.message}`);
    }
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) throw new OptionError('--node-config: not a JSON object');
    opts.nodeConfig = parsed;
  }
  return opts;
}

// Both API listeners share one port, like one service behind a name and an
// address. With port 0 the primary picks a free port and the fallback tries
// the same; on a clash both start over.
async function listenApiPair(opts, onRequest) {
  for (let attempt = 1; ; attempt++) {
    const primary = new Listener({ name: 'primary', role: 'api', scheme: 'https', host: opts.host, urlHost: 'localhost',
      port: opts.port, tls: opts.tls, onRequest });
    await primary.listen();
    const fallback = new Listener({ name: 'fallback', role: 'api', scheme: 'https', host: opts.fallbackHost,
      port: primary.port, tls: opts.tls, onRequest });
    try {
      await fallback.listen();
      return [primary, fallback];
    } catch (err) {
      primary.close();
      if (opts.port !== 0 || err.code !== 'EADDRINUSE' || attempt >= PORT_ATTEMPTS) throw err;
    }
  }
}

async function main() {
  let opts;
  try {
    opts = loadOptions(process.argv.slice(2));
  } catch (err) {
    if (!(err instanceof OptionError)) throw err;
    process.stderr.write(`devpanel: ${err.message}\n\n${USAGE}`);
    process.exit(2);
  }
  if (opts.help) {
    process.stdout.write(USAGE);
    return;
  }

  const panel = new Panel(opts);
  const onRequest = (req, res, listener) => {
    panel.handle(req, res, listener).catch((err) => {
      panel.log(`unhandled: ${err.stack || err}`);
      if (!res.headersSent) {
        res.statusCode = 500;
        res.end();
      }
    });
  };

  const [primary, fallback] = await listenApiPair(opts, onRequest);
  const extra = [
    ['control', 'control', 'https', opts.host, opts.controlPort],
    ['downloads', 'downloads', 'https', opts.host, opts.downloadsPort],
    ['downloads_plain', 'downloads', 'http', opts.fallbackHost, opts.downloadsPlainPort],
  ];
  panel.listeners.set('primary', primary);
  panel.listeners.set('fallback', fallback);
  for (const [name, role, scheme, host, port] of extra) {
    if (port === null) continue;
    const l = new Listener({ name, role, scheme, host, urlHost: name === 'downloads' ? 'localhost' : host, port,
      tls: opts.tls, onRequest });
    await l.listen();
    panel.listeners.set(name, l);
  }
  for (const [name, l] of panel.listeners) {
    if (name !== 'primary' && name !== 'fallback') process.stderr.write(`[devpanel] ${name} listener ${l.url}\n`);
  }

  const stop = () => {
    for (const l of panel.listeners.values()) l.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);

  process.stdout.write(`READY ${primary.baseUrl} ${fallback.baseUrl}\n`);
}

main().catch((err) => {
  process.stderr.write(`devpanel: ${err.stack || err}\n`);
  process.exit(1);
});
