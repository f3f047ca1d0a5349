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
  execFileSync(openssl, ['req', '-x509', '-newkey', 'ec',
    '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', key, '-out', cert,
    '-days', '2', '-subj', `/CN=${hostNames[0]}`,
    '-addext', `subjectAltName=${hostNames.map((name) => `DNS:${name}`).join(',')}`],
  { stdio: ['ignore', 'ignore', 'pipe'], timeout: 30000 });
  return { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
}

// One HTTPS server on a loopback port for every host name Chromium maps to it; `pages` maps a
// path to the HTML it serves, whatever the host. The browser's own ask for an icon gets an
// empty answer, so that a page's console holds only what the page itself did.
async function startOriginServer(certificate) {
  const pages = new Map();
  const server = https.createServer(certificate, (request, answer) => {
    const pathname = new URL(request.url, 'https://any.invalid/').pathname;
    if (pathname === '/favicon.ico') {
      answer.writeHead(204);
      answer.end();
      return;
    }
    const page = pages.get(pathname);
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
// process runs a frame changes nothing in what the frame sends. `args` are further flags, `env`
// the browser's environment (the test's own by default).
function launchChromium(chromium, executablePath, originPort, hostNames,
  { args: more = [], env } = {}) {
  const rules = [...hostNames.map((name) => `MAP ${name}:443 127.0.0.1:${originPort}`),
    'MAP * ~NOTFOUND', 'EXCLUDE 127.0.0.1'];
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--ignore-certificate-errors', '--disable-features=IsolateSandboxedIframes',
    `--host-resolver-rules=${rules.join(', ')}`];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  return chromium.launch({ executablePath, args: [...args, ...more], env, timeout: 60000 });
}

// Each request the page and its frames send to norvane, as the browser saw it: the headers that
// went out (Origin, Sec-Fetch-Site) and the status that came back, also for an answer that the
// browser then kept from the page (a 403 without CORS headers). Chromium reports these in
// separate events, in no set order.
async function watchRequestsTo(context, page, port) {
  const prefix = `http://127.0.0.1:${port}/`;
  const byId = new Map();
  const changed = new Set();
  const update = (id, fields) => {
    byId.set(id, { url: null, headers: null, status: null, ended: false, failure: null,
      corsError: null, ...byId.get(id), ...fields });
    for (const listener of [...changed]) listener();
  };
  const session = await context.newCDPSession(page);
  session.on('Network.requestWillBeSent', ({ requestId, request }) => {
    update(requestId, { url: request.url });
  });
  session.on('Network.requestWillBeSentExtraInfo', ({ requestId, headers }) => {
    update(requestId, { headers: Object.fromEntries(
      Object.entries(headers).map(([name, value]) => [name.toLowerCase(), value])) });
  });
  session.on('Network.responseReceivedExtraInfo', ({ requestId, statusCode }) => {
    update(requestId, { status: statusCode });
  });
  session.on('Network.loadingFinished', ({ requestId }) => update(requestId, { ended: true }));
  session.on('Network.loadingFailed', ({ requestId, errorText, corsErrorStatus }) => {
    update(requestId, { ended: true, corsError: corsErrorStatus?.corsError ?? null,
      failure: corsErrorStatus ? `${errorText} (${corsErrorStatus.corsError})` : errorText });
  });
  await session.send('Network.enable');
  const toNorvane = () => [...byId.entries()].filter(([, r]) => r.url?.startsWith(prefix));
  // A request that Chrome's local network gate stopped never left: it has no headers that went
  // out, and no answer.
  const stoppedByGate = (r) => r.corsError === 'LocalNetworkAccessPermissionDenied';
  const complete = (r) => r.ended &&
    (stoppedByGate(r) || (r.headers !== null && r.status !== null));
  return {
    // The requests to norvane so far, once the browser has told all there is to know of each:
    // those that went out before the call, whatever the page sends after it.
    settled: (timeoutMs) => new Promise((resolve, reject) => {
      const ids = toNorvane().map(([id]) => id);
      const check = () => {
        if (!ids.every((id) => complete(byId.get(id)))) return;
        finish();
        resolve(ids.map((id) => byId.get(id)));
      };
      const timer = setTimeout(() => {
        finish();
        reject(new Error(`Chromium did not report the end of every request to norvane within ` +
          `${timeoutMs} ms:\n${JSON.stringify(ids.map((id) => byId.get(id)), null, 1)}`));
      }, timeoutMs);
      const finish = () => {
        clearTimeout(timer);
        changed.delete(check);
      };
      changed.add(check);
      check();
    }),
  };
}

// Runs in every frame before the page's own scripts. When the packed page publishes its VM
// (window.vm), it notes whether the extension was loaded when the green flag was clicked, keeps
// the thread of the green-flag script whose first block has the opcode `firstOpcode` (the
// packager renames blocks), and notes what sprites say; window.norvaneTestScriptEnded() tells
// whether that thread has ended. So the test waits for the script's end rather than for a
// guessed time, also when other scripts run on. Each new text a sprite says is noted with the
// moment it was first said, on the page's clock.
function watchProjectRuns(firstOpcode) {
  // scriptFound: null until the green flag, then whether it started the script.
  const state = { greenFlag: false, extensionLoaded: false, scriptFound: null, said: [],
    saidAt: [] };
  window.norvaneTestRuns = state;
  let vm;
  let script = null;
  window.norvaneTestScriptEnded = () => script !== null && !vm.runtime.threads.includes(script);
  const startsWith = (thread) => {
    const blocks = thread.target.blocks;
    const next = blocks.getBlock(thread.topBlock)?.next;
    return next ? blocks.getBlock(next)?.opcode === firstOpcode : false;
  };
  Object.defineProperty(window, 'vm', {
    configurable: true,
    get: () => vm,
    set: (value) => {
      vm = value;
      vm.runtime.on('PROJECT_START', () => {
        state.greenFlag = true;
        state.extensionLoaded = vm.extensionManager.isExtensionLoaded('norvane');
        // The green flag tells of itself, then starts its scripts before it returns.
        Promise.resolve().then(() => {
          script = vm.runtime.threads.find(startsWith) ?? null;
          state.scriptFound = script !== null;
        });
      });
      vm.runtime.on('SAY', (target, kind, message) => {
        const text = String(message);
        if (text !== '' && text !== state.said.at(-1)) {
          state.said.push(text);
          state.saidAt.push(performance.now());
        }
      });
    },
  });
}

// Runs in every frame before the page's own scripts: notes each poll answer that the page reads,
// with the moment it read it (on the page's clock) and its light sensor's value, so that what a
// sprite says can be told to come from the poll answer before it.
function watchPollAnswers() {
  const answers = [];
  window.norvaneTestPolls = answers;
  const text = Response.prototype.text;
  Response.prototype.text = async function readText() {
    const body = await text.call(this);
    if (/\/poll$/.test(this.url)) {
      const light = /^ReadLight (-?\d+)\r?$/m.exec(body);
      answers.push({ at: performance.now(), light: light ? Number(light[1]) : null });
    }
    return body;
  };
}

// `sb3` with its extension `norvane` replaced by `extension`, carried as a data: URL as the
// template carries it.
async function withExtension(sb3, extension, JSZip) {
  const zip = await JSZip.loadAsync(sb3);
  const project = JSON.parse(await zip.file('project.json').async('string'));
  project.extensionURLs.norvane =
    `data:application/javascript;base64,${Buffer.from(extension).toString('base64')}`;
  zip.file('project.json', JSON.stringify(project));
  return zip.generateAsync({ type: 'nodebuffer' });
}

// Presses the extension's "Connect robot" with the mouse, as a user presses it in the editor's
// palette, whose button calls the runtime's handler inside the click: the packed page has no
// palette, so a button of the test's own, over the stage, stands in for it.
async function pressConnectRobot(page) {
  await page.evaluate(() => {
    const button = document.createElement('button');
    button.id = 'norvane-connect-robot';
    button.textContent = 'Connect robot';
    button.style = 'position: fixed; left: 8px; top: 8px; z-index: 10';
    button.onclick = () => window.vm.runtime.handleExtensionButtonPress('norvane_connectRobot');
    document.body.append(button);
  });
  await page.click('#norvane-connect-robot');
}

module.exports = {
  makeCertificate, startOriginServer, packProject, launchChromium, watchRequestsTo,
  watchProjectRuns, watchPollAnswers, withExtension, pressConnectRobot,
};
