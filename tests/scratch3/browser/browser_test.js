'use strict';
// The Scratch 3 extension in a real browser: a project that uses the robot's extension, packed
// into one page by TurboWarp's own packager, runs in TurboWarp's runtime in Debian's Chromium,
// with the page at the exact origin https://turbowarp.org (a TLS server of the test's own, which
// Chromium's host resolver puts at that name). Each case has a norvane of its own, connected to
// a virtual buggy, and reads from the buggy's trace what reached the robot:
//  - from the editor's origin, the script drives the buggy: its packets arrive byte for byte and
//    in order, the sprite says what the robot reported, and a screenshot shows it;
//  - from another site, and from the same page inside a sandboxed frame of the editor's origin
//    (which is what a sandboxed extension is), every request is refused and nothing reaches the
//    robot.
// Screenshots of each case go to $NORVANE_BROWSER_OUTPUT (tests/scratch3/browser/output in the
// build folder).

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, describe, test } = require('node:test');

const env = process.env;
const packages = path.resolve(env.NORVANE_BROWSER_PACKAGES ?? '');
const missing = [];
const DEBIAN_PACKAGES = [['NORVANE_CHROMIUM', "Debian's chromium"], ['NORVANE_OPENSSL', 'openssl']];
for (const [variable, name] of DEBIAN_PACKAGES) {
  if (!env[variable]) missing.push(`${name} is missing (scripts/install-deps.sh installs it)`);
}
for (const name of ['@turbowarp/packager', 'playwright-core']) {
  if (!fs.existsSync(path.join(packages, name, 'package.json'))) {
    missing.push(`${name} is not installed in ${packages} (the test scratch3_browser_install ` +
      'installs it from the npm registry)');
  }
}
if (missing.length > 0) {
  console.log(`scratch3_browser skipped: ${missing.join('; ')}`);
  return;
}

const Packager = require(path.join(packages, '@turbowarp/packager'));
const JSZip = require(path.join(packages, '@turbowarp/jszip'));
const { chromium } = require(path.join(packages, 'playwright-core'));
const {
  makeCertificate, startOriginServer, packProject, launchChromium, watchRequestsTo,
  watchProjectRuns, withExtension,
} = require('./browser_bench');
const { extensionSource } = require('../support/programs');
const { startRobotBench } = require('./robot_bench');
const { standInProject, STAND_IN_PACKETS, STAND_IN_SAYS } = require('./stand_in_project');

// A project: its .sb3 with a given extension, the first block of the green-flag script that the
// test waits for, the packets that script makes the robot receive, and what a sprite says once
// all went well.
const STAND_IN = {
  sb3: (extension) => standInProject(extension, JSZip),
  firstOpcode: 'norvane_setLeds',
  packets: STAND_IN_PACKETS,
  says: STAND_IN_SAYS,
};
// The template's green-flag script: set LEDs to 5, forwards 100, turn right 90, play note 262 Hz
// for 500 ms, LCD print at x 0 y 0 "Hello Scratch!"; a second script says the light sensor
// while the robot answers.
const TEMPLATE = {
  sb3: async (extension) => withExtension(fs.readFileSync(env.NORVANE_TEMPLATE_SB3), extension,
    JSZip),
  firstOpcode: 'norvane_setLeds',
  packets: ['00 00 05', '00 09 64 00', '00 0C 5A 00', '00 1D 06 01 F4 01',
    '00 11 00 00 48 65 6C 6C 6F 20 53 63 72 61 74 63 68 21 00'],
  says: /^light: \d+$/,
};
// The project of the editor's page and of the other site's.
const PROJECT = TEMPLATE;

// What norvane sends the robot by itself: a sensor request after a poll, the motors' stop for a
// reset (which the extension sends at the green flag, beside the script's first requests).
const NORVANE_OWN_PACKETS = ['00 1C', '00 05 00 00 00 00'];

const EDITOR = 'https://turbowarp.org';
const OTHER = 'https://elsewhere.example';
const HOST_NAMES = ['turbowarp.org', 'elsewhere.example'];
// Long enough for a loaded machine to start the page's runtime; a run takes seconds.
const PAGE_BOUND_MS = 60000;

// How norvane's log names each refused page, once per norvane. A sandboxed page has no origin:
// the log says how to load the extension outside the sandbox.
const SANDBOX_REFUSAL = new RegExp('^Refused a request from a sandboxed web page \\(.*\\): .* ' +
  'load it without the sandbox: http://127\\.0\\.0\\.1:\\d+/scratch3/ shows how\\.$');
const CASES = [
  { name: 'the editor\'s page drives the robot', url: `${EDITOR}/project.html`, origin: EDITOR,
    project: PROJECT, served: true,
    refusal: /^Refused a request from a web page \(turbowarp\.org\): /,
    screenshot: 'turbowarp.org.png' },
  { name: 'a page of another site gets nothing through', url: `${OTHER}/project.html`,
    origin: OTHER, project: PROJECT, served: false,
    refusal: /^Refused a request from a web page \(elsewhere\.example\): /,
    screenshot: 'elsewhere.example.png' },
  // Always the stand-in, whose images are bitmaps: TurboWarp cannot load a vector image in a
  // frame without an origin of its own.
  { name: 'the editor\'s page in a sandboxed frame gets nothing through',
    url: `${EDITOR}/sandboxed.html`, inFrame: true, origin: 'null', project: STAND_IN,
    served: false,
    refusal: SANDBOX_REFUSAL,
    screenshot: 'sandboxed-frame.png' },
];

const SANDBOXED_PAGE = '<!DOCTYPE html><html><body style="margin:0">' +
  '<iframe sandbox="allow-scripts" src="/project.html" width="480" height="360" ' +
  'style="border:0"></iframe></body></html>';

describe('the Scratch 3 extension in TurboWarp, in Chromium', () => {
  let folder;
  let origin;
  let browser;

  before(async () => {
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'norvane-browser-'));
    fs.mkdirSync(env.NORVANE_BROWSER_OUTPUT, { recursive: true });
    origin = await startOriginServer(makeCertificate(env.NORVANE_OPENSSL, folder, HOST_NAMES));
    browser = await launchChromium(chromium, env.NORVANE_CHROMIUM, origin.port, HOST_NAMES);
  });

  after(async () => {
    if (browser) await browser.close();
    if (origin) await origin.stop();
    if (folder) fs.rmSync(folder, { recursive: true, force: true });
  });

  for (const scenario of CASES) {
    test(scenario.name, async (t) => {
      const robot = await startRobotBench();
      t.after(() => robot.stop());
      // The extension as norvane hands it out, or as the build wrote it for norvane's port
      // (support/programs.js says which).
      const sb3 = await scenario.project.sb3(await extensionSource(robot.norvane));
      origin.pages.set('/project.html', await packProject(Packager, sb3));
      origin.pages.set('/sandboxed.html', SANDBOXED_PAGE);

      const context = await browser.newContext({ viewport: { width: 480, height: 360 } });
      t.after(() => context.close());
      await context.addInitScript(watchProjectRuns, scenario.project.firstOpcode);
      const page = await context.newPage();
      const pageErrors = [];
      page.on('pageerror', (error) => pageErrors.push(error.message));
      page.on('console', (message) => {
        if (message.type() === 'error') pageErrors.push(message.text());
      });
      const requests = await watchRequestsTo(context, page, robot.port);

      const start = await robot.mark();
      await page.goto(scenario.url);
      const frame = scenario.inFrame
        ? await (await page.waitForSelector('iframe')).contentFrame() : page.mainFrame();
      // Every block of the script ends, also when norvane refuses it.
      await frame.waitForFunction(() => window.norvaneTestRuns?.scriptFound === false ||
        window.norvaneTestScriptEnded?.(), null,
        { timeout: PAGE_BOUND_MS, polling: 100 }).catch(async (error) => {
        const runs = await frame.evaluate(() => window.norvaneTestRuns).catch(() => undefined);
        throw new Error(`The project's script did not run to its end in the page: ` +
          `${error.message}\nWhat the page saw: ${JSON.stringify(runs)}\n` +
          `Errors in the page:\n${pageErrors.join('\n')}\n${robot.log().join('\n')}`);
      });
      const end = await robot.mark();
      await page.screenshot({ path: path.join(env.NORVANE_BROWSER_OUTPUT, scenario.screenshot) });

      const runs = await frame.evaluate(() => window.norvaneTestRuns);
      assert.ok(runs.extensionLoaded, 'the extension was not loaded at the green flag');
      assert.ok(runs.scriptFound,
        `the green flag started no script that begins with ${scenario.project.firstOpcode}`);
      const sent = await requests.settled(10000);
      assert.ok(sent.length > 0, 'the page sent norvane nothing');
      for (const request of sent) {
        assert.equal(request.headers.origin, scenario.origin, `Origin of ${request.url}`);
        assert.equal(request.headers['sec-fetch-site'], 'cross-site', request.url);
      }
      const received = robot.packetsBetween(start, end);
      const refusals = robot.log().filter((line) => line.startsWith('Refused a request'));
      const log = `norvane's log:\n${robot.log().join('\n')}`;

      if (scenario.served) {
        assert.deepEqual(received.filter((packet) => !NORVANE_OWN_PACKETS.includes(packet)),
          scenario.project.packets);
        for (const request of sent) assert.equal(request.status, 200, request.url);
        assert.ok(runs.said.some((text) => scenario.project.says.test(text)),
          `the sprite said ${JSON.stringify(runs.said)}`);
        assert.deepEqual(refusals, [], log);
      } else {
        assert.deepEqual(received, [], 'packets reached the robot from a refused page');
        for (const request of sent) assert.equal(request.status, 403, request.url);
        assert.equal(refusals.length, 1, log);
        assert.match(refusals[0], scenario.refusal);
      }
    });
  }
});
