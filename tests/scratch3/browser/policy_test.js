'use strict';
// The browser policy file that the Debian packages carry, in Debian's Chromium as an administrator
// applies it: linked into Chromium's folder of managed policies, as the README says. A page at an
// editor's exact origin (https://turbowarp.org, served over TLS by the test, which Chromium's host
// resolver puts at that name) counts as the public site it really is, so Chromium's local network
// gate stands between it and norvane on 127.0.0.1. With the policy the editors' pages reach
// norvane with no prompt and no grant; a page of another site still does not, nor does any page
// without the policy. Each browser has /etc/chromium of its own (chromium_with_policies.sh): the
// machine's stays as it is.

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, describe, test } = require('node:test');

const { skipOrFail } = require('../support/must_run');

const env = process.env;
const packages = path.resolve(env.NORVANE_BROWSER_PACKAGES ?? '');
const missing = [];
for (const [variable, name] of [['NORVANE_CHROMIUM', "Debian's chromium"],
  ['NORVANE_OPENSSL', 'openssl']]) {
  if (!env[variable]) missing.push(`${name} is missing (scripts/install-deps.sh installs it)`);
}
if (!fs.existsSync(path.join(packages, 'playwright-core', 'package.json'))) {
  missing.push(`playwright-core is not installed in ${packages} (the test ` +
    'scratch3_browser_install installs it from the npm registry)');
}
if (missing.length > 0) skipOrFail('scratch3_browser_policy', missing.join('; '));

const { chromium } = require(path.join(packages, 'playwright-core'));
const { makeCertificate, startOriginServer, launchChromium } = require('./page_support');
const { Norvane } = require('../support/programs');

// Where Debian's Chromium reads the machine's policies, and what the README links there.
const CHROMIUM_ETC = '/etc/chromium';
const MANAGED = path.join('policies', 'managed');
const LINK_NAME = 'norvane-editors.json';
// The editors' pages, as the shipped policy names them; browser_policies_tests holds the file to
// the editors the server allows (bridge/request_gate.h), so that the list is kept there alone.
const shipped = () => JSON.parse(fs.readFileSync(env.NORVANE_BROWSER_POLICY, 'utf8'));
const EDITORS = shipped().LoopbackNetworkAllowedForUrls;
assert.ok(EDITORS.length > 0 && EDITORS.includes('https://turbowarp.org'),
  `the shipped policy names the editors ${JSON.stringify(EDITORS)}`);
const OTHER = 'https://elsewhere.example';
const HOST_NAMES = [...EDITORS, OTHER].map((origin) => new URL(origin).hostname);
const WRAPPER = path.join(__dirname, 'chromium_with_policies.sh');

// What a page learns when it asks norvane for a poll: the permission's state, and the answer's
// status or the error that kept it from leaving the browser.
async function pollFrom(page, url) {
  return page.evaluate(async (pollUrl) => {
    const { state } = await navigator.permissions.query({ name: 'loopback-network' });
    try {
      const answer = await fetch(pollUrl, { cache: 'no-store' });
      return { state, status: answer.status, body: await answer.text() };
    } catch (error) {
      return { state, error: `${error.name}: ${error.message}` };
    }
  }, url);
}

describe('the browser policy for the editors, in Chromium', () => {
  let folder;
  let origin;
  let norvane;

  before(async () => {
    assert.ok(fs.statSync(CHROMIUM_ETC).isDirectory(),
      `${CHROMIUM_ETC} is missing: Debian's chromium package makes it`);
    // Says why, rather than let Chromium fail to start.
    try {
      execFileSync(WRAPPER, ['--version'], { env: { ...env, NORVANE_CHROMIUM_ETC: CHROMIUM_ETC },
        stdio: ['ignore', 'ignore', 'pipe'], timeout: 30000 });
    } catch (error) {
      throw new Error('This test starts Chromium in a mount namespace of its own (unshare), ' +
        'which this machine refused: run it as root, or allow user namespaces. ' +
        `${error.stderr ?? error.message}`);
    }
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'norvane-policy-'));
    origin = await startOriginServer(makeCertificate(env.NORVANE_OPENSSL, folder, HOST_NAMES));
    origin.pages.set('/editor.html', '<!DOCTYPE html><title>editor</title>');
    norvane = await Norvane.start();
  });

  after(async () => {
    if (norvane) await norvane.stop();
    if (origin) await origin.stop();
    if (folder) fs.rmSync(folder, { recursive: true, force: true });
  });

  // Each policy of the file alone, too: a browser ignores a name it does not know, and either
  // name must do for a browser that knows only that one.
  const alone = (policy) => (managed) => {
    fs.writeFileSync(path.join(managed, LINK_NAME),
      JSON.stringify({ [policy]: shipped()[policy] }));
  };
  const CASES = [
    { name: 'with the shipped policy, the editors\' pages reach norvane and no other page does',
      apply: (managed) => fs.symlinkSync(env.NORVANE_BROWSER_POLICY,
        path.join(managed, LINK_NAME)) },
    { name: 'its LoopbackNetworkAllowedForUrls alone does the same',
      apply: alone('LoopbackNetworkAllowedForUrls') },
    { name: 'its LocalNetworkAccessAllowedForUrls alone does the same',
      apply: alone('LocalNetworkAccessAllowedForUrls') },
    { name: 'without it, no page reaches norvane', apply: null },
  ];
  for (const { name, apply } of CASES) {
    test(name, async (t) => {
      // /etc/chromium as the machine has it, with the policy in its managed policies or not.
      const etc = fs.mkdtempSync(path.join(folder, 'etc-'));
      fs.cpSync(CHROMIUM_ETC, etc, { recursive: true });
      fs.mkdirSync(path.join(etc, MANAGED), { recursive: true });
      if (apply) apply(path.join(etc, MANAGED));
      const browser = await launchChromium(chromium, WRAPPER, origin.port, HOST_NAMES, {
        // The page's own address is loopback: marked public, it is what turbowarp.org is.
        args: [`--ip-address-space-overrides=127.0.0.1:${origin.port}=public`, '--no-sandbox'],
        env: { ...env, NORVANE_CHROMIUM_ETC: etc },
      });
      t.after(() => browser.close());

      for (const page of [...EDITORS, OTHER]) {
        const allowed = apply !== null && EDITORS.includes(page);
        const context = await browser.newContext();
        try {
          const tab = await context.newPage();
          await tab.goto(`${page}/editor.html`);
          const result = await pollFrom(tab, `${norvane.url}/poll`);
          if (allowed) {
            assert.equal(result.state, 'granted', `${page}: ${JSON.stringify(result)}`);
            assert.equal(result.status, 200, `${page}: ${JSON.stringify(result)}`);
          } else {
            assert.equal(result.state, 'prompt', `${page}: ${JSON.stringify(result)}`);
            assert.match(result.error ?? '', /^TypeError: /, `${page}: ${JSON.stringify(result)}`);
          }
        } finally {
          await context.close();
        }
      }
    });
  }
});
