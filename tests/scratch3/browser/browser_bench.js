'use strict';
// The browser's side of the test: a project packed into one page by TurboWarp's packager, served
// over TLS at the web origins the test names, opened in Debian's Chromium, with what the page
// sends to norvane seen through the browser's own network events.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');

// A self-signed certificate for the test's host names, made afresh for each run. Chromium is
// told to accept it (--ignore-certificate-errors): the page is then a secure context at the
// exact origin https://turbowarp.org, as TurboWarp's page is.
function makeCertificate(openssl, folder, hostNames) {
  const key = path.join(folder, 'key.pem');
  const cert = path.join(folder, 'cert.pem');
  execFileSync(openssl, ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
    '-nodes', '-keyout', key, '-out', cert, '-days', '2', '-subj', `/CN=${hostNames[0]}`,
    '-addext', `subjectAltName=${hostNames.map((name) => `DNS:${name}`).join(',')}`],
  { stdio: ['ignore', 'ignore', 'pipe'], timeout: 30000 });
  return { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
}

// One HTTPS server on a loopback port for every host name Chromium maps to it; `pages` maps a
// path to the HTML it serves, whatever the host.
async function startOriginServer(certificate) {
  const pages = new Map();
  const server = https.createServer(certificate, (request, answer) => {
    const page = pages.get(new URL(request.url, 'https://any.invalid/').pathname);
    answer.writeHead(page ? 200 : 404,
      { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    answer.end(page ?? 'Not found');
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return {
    port: server.address().port,
    pages,
    stop: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}

// One HTML file that runs the project in TurboWarp's own runtime, made offline; the green flag
// is clicked as soon as the project has loaded.
async function packProject(Packager, sb3) {
  const packager = new Packager.Packager();
  packager.project = await Packager.loadProject(sb3);
  packager.options.autoplay = true;
  const { data } = await packager.package();
  return Buffer.from(data);
}

// Debian's Chromium, headless, with the flags that let it run on a build machine: no sandbox of
// its own as root (it refuses to start otherwise), and no connections of its own to Google,
// which a closed network refuses many at a time. Every host name but those mapped to the
// origin server fails to resolve, so a page can reach nothing beyond this machine. Playwright
// gives each launch a fresh, empty --user-data-dir and removes it on close. A sandboxed frame
// stays in its page's process, where the page's network events show its requests too: which
// process runs a frame changes nothing in what the frame sends.
function launchChromium(chromium, executablePath, originPort, hostNames) {
  const rules = [...hostNames.map((name) => `MAP ${name}:443 127.0.0.1:${originPort}`),
    'MAP * ~NOTFOUND', 'EXCLUDE 127.0.0.1'];
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--ignore-certificate-errors', '--disable-features=IsolateSandboxedIframes',
    `--host-resolver-rules=${rules.join(', ')}`];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  return chromium.launch({ executablePath, args, timeout: 60000 });
}

// Each request the page and its frames send to norvane, as the browser saw it: the headers that
// went out (Origin, Sec-Fetch-Site) and the status that came back, also for an answer that the
// browser then kept from the page (a 403 without CORS headers).
async function watchRequestsTo(context, page, port) {
  const prefix = `http://127.0.0.1:${port}/`;
  const byId = new Map();
  const record = (id) => {
    if (!byId.has(id)) byId.set(id, { url: null, headers: null, status: null, failure: null });
    return byId.get(id);
  };
  const session = await context.newCDPSession(page);
  session.on('Network.requestWillBeSent', ({ requestId, request }) => {
    record(requestId).url = request.url;
  });
  session.on('Network.requestWillBeSentExtraInfo', ({ requestId, headers }) => {
    record(requestId).headers = Object.fromEntries(
      Object.entries(headers).map(([name, value]) => [name.toLowerCase(), value]));
  });
  session.on('Network.responseReceivedExtraInfo', ({ requestId, statusCode }) => {
    record(requestId).status = statusCode;
  });
  session.on('Network.loadingFailed', ({ requestId, errorText, corsErrorStatus }) => {
    record(requestId).failure = corsErrorStatus ? `${errorText} (CORS: ${corsErrorStatus.corsError})`
      : errorText;
  });
  await session.send('Network.enable');
  return {
    // Those whose request went out; one the browser gave up before sending has no headers.
    sent: () => [...byId.values()].filter((r) => r.url && r.url.startsWith(prefix) && r.headers),
    all: () => [...byId.values()].filter((r) => r.url && r.url.startsWith(prefix)),
  };
}

// Runs in every frame before the page's own scripts: when the packed page publishes its VM
// (window.vm), counts the project's runs and notes what sprites say, so that the test waits for
// the script's end rather than for a guessed time.
function watchProjectRuns() {
  const state = { started: 0, stopped: 0, said: [], extensionLoaded: false };
  window.norvaneTestRuns = state;
  let vm;
  Object.defineProperty(window, 'vm', {
    configurable: true,
    get: () => vm,
    set: (value) => {
      vm = value;
      vm.runtime.on('PROJECT_RUN_START', () => {
        state.started += 1;
        state.extensionLoaded = vm.extensionManager.isExtensionLoaded('norvane');
      });
      vm.runtime.on('PROJECT_RUN_STOP', () => { state.stopped += 1; });
      vm.runtime.on('SAY', (target, kind, text) => { if (text) state.said.push(String(text)); });
    },
  });
}

module.exports = {
  makeCertificate, startOriginServer, packProject, launchChromium, watchRequestsTo,
  watchProjectRuns,
};
