'use strict';
// The Scratch 3 extension in a real browser: a project that uses the robot's extension, packed
// into one page by TurboWarp's own packager, runs in TurboWarp's runtime in Debian's Chromium,
// with the page at the exact origin https://turbowarp.org (a TLS server of the test's own, which
// Chromium's host resolver puts at that name). Each case reads from a virtual buggy's trace what
// reached the robot:
//  - from the editor's origin, the script drives the buggy through norvane: its packets arrive
//    byte for byte and in order, the sprite says what the robot reported, and a screenshot shows
//    it;
//  - from another site, and from the same page inside a sandboxed frame of the editor's origin
//    (which is what a sandboxed extension is), every request is refused, the browser keeps the
//    answers from the page, and nothing reaches the robot;
//  - with the page as the public site it is (Chrome's local network gate): without the user's
//    permission nothing reaches norvane and the sprite names the permission; with it, the blocks
//    work through norvane;
//  - on a Chromebook, without norvane: "Connect robot" opens a stand-in for Chrome's chooser of
//    Bluetooth serial ports, whose port carries the bytes to the buggy; the template drives it,
//    each move waiting for its acknowledgement, says the light sensor's value, stops at the stop
//    sign, and gets the robot back after it went out of range.
// Screenshots of each case go to $NORVANE_BROWSER_OUTPUT (tests/scratch3/browser/output in the
// build folder).

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, describe, test } = require('node:test');

const { skipOrFail } = require('../support/must_run');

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
if (missing.length > 0) skipOrFail('scratch3_browser', missing.join('; '));

const Packager = require(path.join(packages, '@turbowarp/packager'));
const JSZip = require(path.join(packages, '@turbowarp/jszip'));
const { chromium } = require(path.join(packages, 'playwright-core'));
const {
  makeCertificate, startOriginServer, packProject, launchChromium, watchRequestsTo,
  watchProjectRuns, watchPollAnswers, withExtension, pressConnectRobot,
} = require('./page_support');
const { Sim, extensionSource, builtExtension, unusedPort } = require('../support/programs');
const { startRobotBench } = require('./robot_bench');
const { bridgeSerialTo } = require('./serial_bridge');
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
// while the robot answers, and what is wrong while it does not.
const TEMPLATE = {
  sb3: async (extension) => withExtension(fs.readFileSync(env.NORVANE_TEMPLATE_SB3), extension,
    JSZip),
  firstOpcode: 'norvane_setLeds',
  packets: ['00 00 05', '00 09 64 00', '00 0C 5A 00', '00 1D 06 01 F4 01',
    '00 11 00 00 48 65 6C 6C 6F 20 53 63 72 61 74 63 68 21 00'],
  // The moves, which the robot acknowledges.
  moves: ['00 09 64 00', '00 0C 5A 00'],
  says: /^light: -?\d+$/,
};
// The project of the editor's page and of the other site's.
const PROJECT = TEMPLATE;

// What norvane sends the robot by itself: a sensor request after a poll, the motors' stop for a
// reset (which the extension sends at the green flag, beside the script's first requests).
const NORVANE_OWN_PACKETS = ['00 1C', '00 05 00 00 00 00'];
const STOP = '00 05 00 00 00 00';

const EDITOR = 'https://turbowarp.org';
const OTHER = 'https://elsewhere.example';
const HOST_NAMES = ['turbowarp.org', 'elsewhere.example'];
// Long enough for a loaded machine to start the page's runtime; a run takes seconds.
const PAGE_BOUND_MS = 15000;

// What the robot problem reporter says, as the sprites of the projects show it.
const HINT_BLUETOOTH = ' Without Norvane, press "Connect robot" among the robot blocks to ' +
  'drive the robot over Bluetooth in this browser.';
const ALLOW_IT = 'in the site\'s settings (click the icon left of the address and allow "Apps ' +
  'on device", called "Local network access" in older versions), then reload the page.';
const BROWSER_GATE = `The browser does not let this page reach Norvane on this computer. Allow it ${
  ALLOW_IT}`;

const OUT_OF_REACH = 'The robot is out of reach of Bluetooth in this browser: out of range or ' +
  'switched off. Bring it near and switch it on; the blocks find it again by themselves.';
// How Chrome tells in the console that a request hit its local network gate, and that it kept
// an answer from the page.
const GATE_CONSOLE =
  /Permission was denied for this request to access the `loopback` address space/;
const CORS_CONSOLE = /has been blocked by CORS policy: No 'Access-Control-Allow-Origin' header/;

// How norvane's log names each refused page, once per norvane. A sandboxed page has no origin:
// the log says how to load the extension outside the sandbox.
const SANDBOX_REFUSAL = new RegExp('^Refused a request from a sandboxed web page \\(.*\\): .* ' +
  'load it without the sandbox: http://127\\.0\\.0\\.1:\\d+/scratch3/ shows how\\.$');
const TALKING = /^A Scratch 3 editor is talking to Norvane/;
const CASES = [
  { name: 'the editor\'s page drives the robot', url: `${EDITOR}/project.html`, origin: EDITOR,
    project: PROJECT, served: true, screenshot: 'turbowarp.org.png' },
  { name: 'a page of another site gets nothing through', url: `${OTHER}/project.html`,
    origin: OTHER, project: PROJECT, served: false,
    refusal: /^Refused a request from a web page \(elsewhere\.example\): /,
    screenshot: 'elsewhere.example.png' },
  // Always the stand-in, whose images are bitmaps: TurboWarp cannot load a vector image in a
  // frame without an origin of its own.
  { name: 'the editor\'s page in a sandboxed frame gets nothing through',
    url: `${EDITOR}/sandboxed.html`, inFrame: true, origin: 'null', project: STAND_IN,
    served: false, refusal: SANDBOX_REFUSAL, screenshot: 'sandboxed-frame.png' },
  // The page as what it is on the web: a public site that reaches this computer. Chrome asks
  // the user first, and a headless Chrome, which cannot ask, answers "Block" itself, as a pupil
  // may; or a teacher allowed it. The browser has serial ports, so the sprite also says how to do
  // without Norvane.
  { name: 'as the public site, without the browser\'s permission, nothing reaches norvane and ' +
      'the sprite says where to allow it', url: `${EDITOR}/project.html`, public: true,
    project: PROJECT, gated: true, says: () => BROWSER_GATE + HINT_BLUETOOTH,
    screenshot: 'public-not-allowed.png' },
  { name: 'as the public site, with the browser\'s permission, the editor\'s page drives the ' +
      'robot', url: `${EDITOR}/project.html`, public: true, granted: true, origin: EDITOR,
    project: PROJECT, served: true, screenshot: 'public-allowed.png' },
];

const SANDBOXED_PAGE = '<!DOCTYPE html><html><body style="margin:0">' +
  '<iframe sandbox="allow-scripts" src="/project.html" width="480" height="360" ' +
  'style="border:0"></iframe></body></html>';

// A page of `project` with `extension` at `url`, watched: what it sends norvane's `port`, what it
// logs as errors, and the scripts it runs. With `granted`, the user has allowed the editor's
// site to reach this computer, as Playwright grants it (playwright-core knows the permission by
// its older name, local-network-access, and Chrome then answers "granted" for both names).
async function openProject(browser, origin, { url, project, extension, port, granted, before }) {
  origin.pages.set('/project.html', await packProject(Packager, await project.sb3(extension)));
  origin.pages.set('/sandboxed.html', SANDBOXED_PAGE);
  const context = await browser.newContext({ viewport: { width: 480, height: 360 } });
  if (granted) await context.grantPermissions(['local-network-access'], { origin: EDITOR });
  if (before) await before(context);
  await context.addInitScript(watchProjectRuns, project.firstOpcode);
  await context.addInitScript(watchPollAnswers);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  const requests = await watchRequestsTo(context, page, port);
  await page.goto(url);
  return { context, page, errors, requests };
}

// Until the green-flag script that begins with `firstOpcode` has run to its end in `frame`.
async function scriptEnded(frame, errors, log) {
  await frame.waitForFunction(() => window.norvaneTestRuns?.scriptFound === false ||
    window.norvaneTestScriptEnded?.(), null,
  { timeout: PAGE_BOUND_MS, polling: 100 }).catch(async (error) => {
    const runs = await frame.evaluate(() => window.norvaneTestRuns).catch(() => undefined);
    throw new Error(`The project's script did not run to its end in the page: ` +
      `${error.message}\nWhat the page saw: ${JSON.stringify(runs)}\n` +
      `Errors in the page:\n${errors.join('\n')}\n${log()}`);
  });
  return frame.evaluate(() => window.norvaneTestRuns);
}

// Until a sprite says something that `accepts`, after the `from`th thing it said.
async function saysNext(page, accepts, from = 0) {
  const handle = await page.waitForFunction(([source, start]) => {
    const pattern = new RegExp(source);
    const said = window.norvaneTestRuns?.said ?? [];
    const index = said.findIndex((text, i) => i >= start && pattern.test(text));
    return index >= 0 ? { text: said[index], index, at: window.norvaneTestRuns.saidAt[index] } :
      null;
  }, [accepts.source, from], { timeout: PAGE_BOUND_MS, polling: 50 }).catch(async (error) => {
    const said = await page.evaluate(() => window.norvaneTestRuns?.said).catch(() => undefined);
    throw new Error(`A sprite did not say ${accepts}: ${error.message}\nIt said: ` +
      JSON.stringify(said?.slice(from)));
  });
  return handle.jsonValue();
}

// The whole frames in the bytes the robot sent on one stream: its version first, then
// acknowledgements and frames, read as the robot lays them out.
function framesIn(bytes) {
  const frames = [];
  for (let at = 1; at < bytes.length;) {
    if (bytes[at] === 0xA5 && at + 32 <= bytes.length) {
      frames.push(Buffer.from(bytes.slice(at, at + 32)));
      at += 32;
    } else {
      at += 1;
    }
  }
  return frames;
}

function escaped(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

describe('the Scratch 3 extension in TurboWarp, in Chromium', () => {
  let folder;
  let origin;
  let browser;
  // The same browser, with the origin server's pages as the public sites they stand for.
  let publicBrowser;

  before(async () => {
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'norvane-browser-'));
    fs.mkdirSync(env.NORVANE_BROWSER_OUTPUT, { recursive: true });
    origin = await startOriginServer(makeCertificate(env.NORVANE_OPENSSL, folder, HOST_NAMES));
    browser = await launchChromium(chromium, env.NORVANE_CHROMIUM, origin.port, HOST_NAMES);
    // The origin server's pages count as the public sites they stand for, not as this
    // computer's: Chrome then keeps their requests to this computer behind its permission.
    publicBrowser = await launchChromium(chromium, env.NORVANE_CHROMIUM, origin.port,
      HOST_NAMES, { args: [`--ip-address-space-overrides=127.0.0.1:${origin.port}=public`] });
  });

  after(async () => {
    for (const opened of [browser, publicBrowser]) if (opened) await opened.close();
    if (origin) await origin.stop();
    if (folder) fs.rmSync(folder, { recursive: true, force: true });
  });

  for (const scenario of CASES) {
    test(scenario.name, async (t) => {
      const robot = await startRobotBench();
      t.after(() => robot.stop());
      const start = await robot.mark();
      // The extension as norvane hands it out (support/programs.js).
      const opened = await openProject(scenario.public ? publicBrowser : browser, origin, {
        url: scenario.url, project: scenario.project, port: robot.port,
        granted: scenario.granted, extension: await extensionSource(robot.norvane),
      });
      t.after(() => opened.context.close());
      const { page, errors, requests } = opened;
      const frame = scenario.inFrame
        ? await (await page.waitForSelector('iframe')).contentFrame() : page.mainFrame();
      // Every block of the script ends, also when norvane refuses it.
      const runs = await scriptEnded(frame, errors, () => robot.log().join('\n'));
      if (scenario.says) {
        await saysNext(frame, new RegExp(`^${escaped(scenario.says(robot.port))}$`));
      }
      const end = await robot.mark();
      await page.screenshot({ path: path.join(env.NORVANE_BROWSER_OUTPUT, scenario.screenshot) });

      assert.ok(runs.extensionLoaded, 'the extension was not loaded at the green flag');
      assert.ok(runs.scriptFound,
        `the green flag started no script that begins with ${scenario.project.firstOpcode}`);
      const sent = await requests.settled(10000);
      assert.ok(sent.length > 0, 'the page sent norvane nothing');
      const received = robot.packetsBetween(start, end);
      const refusals = robot.log().filter((line) => line.startsWith('Refused a request'));
      const log = `norvane's log:\n${robot.log().join('\n')}`;

      if (scenario.gated) {
        // Nothing left the browser: no request went out, norvane heard of no editor, the robot
        // got nothing; the console says why.
        for (const request of sent) {
          assert.equal(request.corsError, 'LocalNetworkAccessPermissionDenied', request.url);
          assert.equal(request.headers, null, `${request.url} went out`);
        }
        assert.deepEqual(received, [], 'packets reached the robot from a page kept in');
        assert.ok(!robot.log().some((line) => TALKING.test(line) || line.startsWith('Refused')),
          log);
        assert.ok(errors.some((error) => GATE_CONSOLE.test(error)), errors.join('\n'));
        return;
      }
      for (const request of sent) {
        assert.equal(request.headers.origin, scenario.origin, `Origin of ${request.url}`);
        assert.equal(request.headers['sec-fetch-site'], 'cross-site', request.url);
      }
      if (scenario.served) {
        assert.deepEqual(received.filter((packet) => !NORVANE_OWN_PACKETS.includes(packet)),
          scenario.project.packets);
        for (const request of sent) {
          assert.equal(request.status, 200, request.url);
          assert.equal(request.failure, null, request.url);
        }
        assert.ok(runs.said.some((text) => scenario.project.says.test(text)),
          `the sprite said ${JSON.stringify(runs.said)}`);
        if (scenario.project === TEMPLATE) {
          // The value is the light sensor's of the last poll answer the page had read.
          const { said, saidAt } = runs;
          const last = said.findLastIndex((text) => TEMPLATE.says.test(text));
          const polls = (await frame.evaluate(() => window.norvaneTestPolls))
            .filter((poll) => poll.at <= saidAt[last]);
          assert.ok(polls.length > 0, 'the sprite spoke before any poll answer');
          assert.equal(said[last], `light: ${polls.at(-1).light}`,
            `the polls said ${JSON.stringify(polls.slice(-3))}`);
        }
        assert.deepEqual(refusals, [], log);
        assert.deepEqual(errors, [], 'errors in the page');
      } else {
        assert.deepEqual(received, [], 'packets reached the robot from a refused page');
        // Norvane answered, and the browser kept each answer from the page: the page saw a
        // failed request, which is all a page may learn of a refusal.
        for (const request of sent) {
          assert.equal(request.status, 403, request.url);
          assert.equal(request.corsError, 'MissingAllowOriginHeader', request.url);
        }
        assert.ok(errors.length > 0 && errors.every((error) => CORS_CONSOLE.test(error) ||
          error === 'Failed to load resource: net::ERR_FAILED'), errors.join('\n'));
        assert.equal(refusals.length, 1, log);
        assert.match(refusals[0], scenario.refusal);
      }
    });
  }

  // A Chromebook: nothing installed, so no norvane; the page is the public site it is, and the
  // user has not allowed it to reach this computer.
  test('on a Chromebook, "Connect robot" drives the robot over Bluetooth in the browser',
    async (t) => {
      const sim = await Sim.start(['--in-order']);
      t.after(() => sim.stop());
      // Where no norvane answers, as on a Chromebook, whatever serves this computer's 50505.
      const noNorvane = await unusedPort();
      let transport;
      const opened = await openProject(publicBrowser, origin, {
        url: `${EDITOR}/project.html`, project: TEMPLATE, port: noNorvane,
        extension: builtExtension(noNorvane),
        before: async (context) => {
          ({ transport } = await bridgeSerialTo(context, sim.port));
        },
      });
      t.after(() => opened.context.close());
      const { page, errors } = opened;
      const fail = () => `the buggy's trace:\n${sim.lines.join('\n')}\n${errors.join('\n')}`;

      // Without norvane and without the permission, the sprite says what to do.
      await scriptEnded(page, errors, fail);
      await saysNext(page, new RegExp(`^${escaped(BROWSER_GATE + HINT_BLUETOOTH)}$`));
      assert.deepEqual(sim.events(), [], 'the buggy heard of the page before it was connected');

      await pressConnectRobot(page);
      await sim.waitForLine(/ received 00 1a$/);
      const connected = await saysNext(page, TEMPLATE.says);
      assert.deepEqual(await page.evaluate(() => window.norvaneSerialStandIn.requests), [{
        filters: [{ bluetoothServiceClassId: '00001101-0000-1000-8000-00805f9b34fb' }],
        allowedBluetoothServiceClassIds: ['00001101-0000-1000-8000-00805f9b34fb'],
      }]);

      // The green flag: the stop, then the script's packets in order, each block after a move
      // only once the robot has acknowledged it.
      let from = sim.lines.length;
      await page.evaluate(() => window.vm.greenFlag());
      await scriptEnded(page, errors, fail);
      await sim.waitForLine(/ received 00 11 00 00 48/, { from });
      const events = sim.events(from);
      const packets = events.filter((event) => event.kind === 'received' &&
        !['00 1A', '00 1C'].includes(event.packet));
      assert.deepEqual(packets.map((event) => event.packet), [STOP, ...TEMPLATE.packets],
        fail());
      for (const move of TEMPLATE.moves) {
        const sent = packets.findIndex((event) => event.packet === move);
        const acknowledged = events.find((event) => event.kind === 'acknowledging' &&
          event.index > packets[sent].index);
        assert.ok(acknowledged && acknowledged.index < packets[sent + 1].index,
          `the block after ${move} ran before the robot acknowledged it`);
      }

      // What the sprite says is the light sensor of the last frame the page had from the robot.
      const light = await saysNext(page, TEMPLATE.says, connected.index + 1);
      const delivered = await page.evaluate(() => window.norvaneSerialDelivered);
      const frames = framesIn(delivered.filter((piece) => piece.at <= light.at)
        .flatMap((piece) => piece.bytes));
      assert.ok(frames.length > 0, 'no frame came from the robot');
      assert.equal(light.text, `light: ${frames.at(-1).readInt16LE(22)}`,
        'the sprite does not say the last frame\'s light sensor');

      // The stop sign.
      from = sim.lines.length;
      await page.evaluate(() => window.vm.stopAll());
      await sim.waitForLine(new RegExp(` received ${STOP.toLowerCase()}$`), { from });

      // Out of range in the middle of the move, which would take the buggy seconds: the block
      // and the script end at once, and the sprite says so.
      from = sim.lines.length;
      const saidBefore = (await page.evaluate(() => window.norvaneTestRuns.said)).length;
      await page.evaluate(() => window.vm.greenFlag());
      const move = await sim.waitForLine(/ received 00 09 64 00$/, { from });
      await page.evaluate(() => window.norvaneSerialStandIn.port.outOfRange());
      await scriptEnded(page, errors, fail);
      assert.ok(!sim.lines.slice(move.index).some((line) => / acknowledging$/.test(line)),
        'the move waited for an acknowledgement from a robot out of range');
      await saysNext(page, new RegExp(`^${escaped(OUT_OF_REACH)}$`), saidBefore);
      await page.screenshot({ path: path.join(env.NORVANE_BROWSER_OUTPUT,
        'chromebook-out-of-range.png') });

      // Back in range: the port is opened again, without the chooser.
      from = sim.lines.length;
      const away = (await page.evaluate(() => window.norvaneTestRuns.said)).length;
      await page.evaluate(() => window.norvaneSerialStandIn.port.backInRange());
      await sim.waitForLine(/ received 00 1a$/, { from });
      await saysNext(page, TEMPLATE.says, away);
      assert.equal(await page.evaluate(() => window.norvaneSerialStandIn.port.opened), 2);
      assert.equal(await page.evaluate(() => window.norvaneSerialStandIn.requests.length), 1);
      assert.equal(transport.connections.length, 2);
      await page.screenshot({ path: path.join(env.NORVANE_BROWSER_OUTPUT, 'chromebook.png') });
      // What the page logged is its requests to Norvane, which is not there.
      assert.deepEqual(errors.filter((error) =>
        error !== 'Failed to load resource: net::ERR_CONNECTION_REFUSED'), [],
      'errors in the page');
    });
});
