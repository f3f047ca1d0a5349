'use strict';
// The Scratch 3 extension in a real browser: a project that uses it, packed into one page by
// TurboWarp's own packager, runs in TurboWarp's runtime in Debian's Chromium, with the page at the
// exact origin https://turbowarp.org (a TLS server of the test's own, which Chromium's host
// resolver puts at that name). Each case has a norvane of its own, connected to a virtual buggy,
// and reads from the buggy's trace what reached the robot:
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
const packages = env.NORVANE_BROWSER_PACKAGES ?? '';
const missing = [];
if (!env.NORVANE_CHROMIUM) missing.push("Debian's chromium is missing");
if (!env.NORVANE_OPENSSL) missing.push('openssl is missing');
for (const name of ['@turbowarp/packager', 'playwright-core']) {
  if (!fs.existsSync(path.join(packages, name, 'package.json'))) {
    missing.push(`${name} is not installed in ${packages} (the test scratch3_browser_install ` +
      'installs it from the npm registry)');
  }
}
if (missing.length > 0) {
  console.log(`scratch3_browser skipped: ${missing.join('; ')} (scripts/install-deps.sh ` +
    'installs the Debian packages)');
  return;
}

const Packager = require(path.join(packages, '@turbowarp/packager'));
const JSZip = require(path.join(packages, '@turbowarp/jszip'));
const { chromium } = require(path.join(packages, 'playwright-core'));
const {
  makeCertificate, startOriginServer, packProject, launchChromium, watchRequestsTo,
  watchProjectRuns,
} = require('./browser_bench');
const { startRobotBench, SENSOR_REQUEST } = require('./robot_bench');
const { standInProject, STAND_IN_PACKETS, STAND_IN_SAYS } = require('./stand_in_project');

// The project the page runs, for a norvane at `port`, with the packets its script makes the
// robot receive and what its sprite then says.
const PROJECT = {
  sb3: (port) => standInProject(port, JSZip),
  packets: STAND_IN_PACKETS,
  says: STAND_IN_SAYS,
};

// Whether norvane serves the pages of Scratch 3 editors. Until it does, it refuses every
// cross-site request, the editor's among them.
const EDITORS_SERVED = false;

const EDITOR = 'https://turbowarp.org';
const OTHER = 'https://elsewhere.example';
const HOST_NAMES = ['turbowarp.org', 'elsewhere.example'];
// Long enough for a loaded machine to start the page's runtime; a run takes about 2 s.
const PAGE_BOUND_MS = 60000;

// How norvane's log names each refused page, once per norvane. A sandboxed page has no origin:
// the log says how to load the extension outside the sandbox, once norvane knows of Scratch 3
// editors.
const SANDBOX_REFUSAL = new RegExp('^Refused a request from a sandboxed web page \\(.*\\): .* ' +
  'load it without the sandbox: http://127\\.0\\.0\\.1:\\d+/scratch3/ shows how\\.$');
const CASES = [
  { name: 'the editor\'s page drives the robot', url: `${EDITOR}/project.html`, origin: EDITOR,
    served: EDITORS_SERVED, refusal: /^Refused a request from a web page \(turbowarp\.org\): /,
    screenshot: 'turbowarp.org.png' },
  { name: 'a page of another site gets nothing through', url: `${OTHER}/project.html`,
    origin: OTHER, served: false,
    refusal: /^Refused a request from a web page \(elsewhere\.example\): /,
    screenshot: 'elsewhere.example.png' },
  { name: 'the editor\'s page in a sandboxed frame gets nothing through',
    url: `${EDITOR}/sandboxed.html`, inFrame: true, origin: 'null', served: false,
    refusal: EDITORS_SERVED ? SANDBOX_REFUSAL : /^Refused a request from a web page \(address unknown\): /,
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
      const robot = await startRobotBench({ norvaneProgram: env.NORVANE_PROGRAM,
        simProgram: env.NORVANE_SIM_PROGRAM });
      t.after(() => robot.stop());
      origin.pages.set('/project.html', await packProject(Packager, await PROJECT.sb3(robot.port)));
      origin.pages.set('/sandboxed.html', SANDBOXED_PAGE);

      const context = await browser.newContext({ viewport: { width: 480, height: 360 } });
      t.after(() => context.close());
      await context.addInitScript(watchProjectRuns);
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
      // The script has run once the project's one thread has ended; every block ends, also
      // when norvane refuses it.
      await frame.waitForFunction(() => window.norvaneTestRuns.stopped > 0, null,
        { timeout: PAGE_BOUND_MS, polling: 100 }).catch((error) => {
        throw new Error(`The project did not run to its end in the page: ${error.message}\n` +
          `Errors in the page:\n${pageErrors.join('\n')}\n${robot.norvane.output()}`);
      });
      const end = await robot.mark();
      await page.screenshot({ path: path.join(env.NORVANE_BROWSER_OUTPUT, scenario.screenshot) });

      const runs = await frame.evaluate(() => window.norvaneTestRuns);
      assert.ok(runs.extensionLoaded, 'the extension was not loaded when the project started');
      const sent = requests.sent();
      assert.ok(sent.length > 0, `the page sent norvane nothing:\n${JSON.stringify(requests.all())}`);
      for (const request of sent) {
        assert.equal(request.headers.origin, scenario.origin, `Origin of ${request.url}`);
        assert.equal(request.headers['sec-fetch-site'], 'cross-site', request.url);
      }
      const received = robot.packetsBetween(start, end);
      const refusals = robot.norvane.lines.filter((line) => line.startsWith('Refused a request'));
      const log = `norvane's log:\n${robot.norvane.output()}`;

      if (scenario.served) {
        for (const request of sent) assert.equal(request.status, 200, request.url);
        assert.deepEqual(received.filter((packet) => packet !== SENSOR_REQUEST), PROJECT.packets);
        assert.deepEqual(runs.said, [PROJECT.says]);
        assert.deepEqual(refusals, [], log);
      } else {
        for (const request of sent) assert.equal(request.status, 403, request.url);
        assert.deepEqual(received, [], 'packets reached the robot from a refused page');
        assert.equal(refusals.length, 1, log);
        assert.match(refusals[0], scenario.refusal);
      }
    });
  }
});
