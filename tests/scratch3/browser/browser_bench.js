'use strict';
// The Scratch 3 blocks' latency in Chromium, both ways to the robot side by side in one run, in
// TurboWarp's runtime: through norvane (headless, its robot on TCP), and over Bluetooth in the
// browser (the stand-in for navigator.serial, whose port reaches its robot over TCP through the
// page's bindings). Each way has a robot of its own in this process that answers at once, as
// the buggy's firmware would with no move to make: its version, an acknowledgement for each
// motion, and frames that carry their own number (in accelerometer axis 2), so that a value a
// reporter reads can be told which frame it came from. Printed, not checked:
//   - a motion's bytes at the robot after the block starts, and the block's end after the
//     robot's acknowledgement (which a motion waits for, then for a fresh frame);
//   - a sensor value's age when a reporter reads it, while a script reads in a loop;
//   - over Bluetooth: what the extension adds to the robot's own round trip (the motion and its
//     acknowledgement, then the frame request and the frame, at the port), which should stay
//     within 2 ms at the median.
// The robots' moments are on this process's clock and the blocks' on the page's; one is put on
// the other through the page's bindings (the quickest of a few exchanges), and the line of
// figures says how far that can be off.
//
// node browser_bench.js, with the environment of the browser test (bench/run_all.sh sets it);
// BENCH_MOVES moves per way (default 300).

const net = require('node:net');
const os = require('node:os');
const fs = require('node:fs');
const path = require('node:path');
const { performance } = require('node:perf_hooks');

const env = process.env;
const packages = path.resolve(env.NORVANE_BROWSER_PACKAGES ?? '');
const Packager = require(path.join(packages, '@turbowarp/packager'));
const JSZip = require(path.join(packages, '@turbowarp/jszip'));
const { chromium } = require(path.join(packages, 'playwright-core'));
const { makeCertificate, startOriginServer, packProject, launchChromium, pressConnectRobot } =
  require('./page_support');
const { Norvane, builtExtension, extensionSource } = require('../support/programs');
const { bridgeSerialTo } = require('./serial_bridge');
const { standInProject } = require('./stand_in_project');

const MOVES = Number(env.BENCH_MOVES || 300);
const SENSOR_READ_MS = 3000;
const HOST_NAMES = ['turbowarp.org'];
const AXIS_2_AT = 30;
// The packets the robots get from either way, by opcode, and how long each is.
const PACKET_LENGTHS = new Map([[0x1A, 2], [0x1C, 2], [0x05, 6], [0x00, 3], [0x09, 4],
  [0x0B, 4], [0x0C, 4], [0x11, 0]]);

function now() {
  return performance.timeOrigin + performance.now();
}

// A robot on a loopback port that answers at once and notes when: each motion it received and
// acknowledged, and each frame it sent, by the number the frame carries.
function startBenchRobot() {
  const robot = { motions: [], frames: new Map(), frameNumber: 0 };
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.setNoDelay(true);
    let bytes = [];
    socket.on('data', (data) => {
      const at = now();
      bytes.push(...data);
      while (bytes.length >= 2) {
        let length = PACKET_LENGTHS.get(bytes[1]);
        // LCD print: its text ends with a NUL.
        if (length === 0) length = bytes.indexOf(0, 4) + 1;
        if (length === undefined || length <= 0 || bytes.length < length) break;
        const packet = bytes.slice(0, length);
        bytes = bytes.slice(length);
        if (packet[1] === 0x1A) {
          socket.write(Buffer.from([3]));
        } else if (packet[1] === 0x1C) {
          robot.frameNumber = (robot.frameNumber + 1) & 0x7FFF;
          const frame = Buffer.alloc(32);
          frame[0] = 0xA5;
          frame.writeInt16LE(robot.frameNumber, AXIS_2_AT);
          robot.frames.set(robot.frameNumber, now());
          socket.write(frame);
        } else if (packet[1] >= 0x09 && packet[1] <= 0x0C) {
          robot.motions.push({ receivedAt: at, acknowledgedAt: now() });
          socket.write(Buffer.from([0]));
        }
      }
    });
    socket.on('error', () => {});
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      robot.port = server.address().port;
      robot.stop = () => new Promise((done) => {
        server.close(done);
        for (const socket of sockets) socket.destroy();
      });
      resolve(robot);
    });
  });
}

// [p50, p99] of `values`, in ms.
function percentiles(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return [at(0.5), at(0.99)];
}

function shown([p50, p99]) {
  return `${p50.toFixed(2)} / ${p99.toFixed(2)}`;
}

// The page's clock against this process's: the offset to add to this process's moments, from
// the quickest of the exchanges, and how far off it may be (half that exchange).
async function clockOffset(page) {
  let best = null;
  for (let i = 0; i < 30; i++) {
    const sample = await page.evaluate(async () => {
      const before = performance.timeOrigin + performance.now();
      const theirs = await window.benchNow();
      const after = performance.timeOrigin + performance.now();
      return { before, theirs, after };
    });
    const spread = sample.after - sample.before;
    if (!best || spread < best.spread) {
      best = { spread, offset: (sample.before + sample.after) / 2 - sample.theirs };
    }
  }
  return { offset: best.offset, uncertain: best.spread / 2 };
}

// The moves of one way, called as the VM calls a block (its primitive), one after the other,
// each timed on the page's clock; then reads of a sensor in a loop.
async function runBlocks(page) {
  return page.evaluate(async ([moves, readMs]) => {
    const block = window.vm.runtime._primitives;
    const blocks = [];
    for (let i = 0; i < moves; i++) {
      const started = performance.now();
      await block.norvane_forwards({ MM: 1 });
      const ended = performance.now();
      blocks.push({ started, startedAt: performance.timeOrigin + started,
        endedAt: performance.timeOrigin + ended });
    }
    const reads = [];
    const until = performance.now() + readMs;
    while (performance.now() < until) {
      reads.push({ at: performance.timeOrigin + performance.now(),
        frame: block.norvane_sensor({ SENSOR: 'ReadAxis/2' }) });
      await new Promise((resolve) => setTimeout(resolve, 7));
    }
    return { blocks, reads };
  }, [MOVES, SENSOR_READ_MS]);
}

// The figures of one way from what the page and its robot noted.
function figures({ blocks, reads }, robot, clock) {
  const motions = robot.motions.slice(-blocks.length);
  const toPage = (at) => at + clock.offset;
  return {
    toRobot: percentiles(blocks.map((block, i) => toPage(motions[i].receivedAt) - block.startedAt)),
    afterAck: percentiles(blocks.map((block, i) => block.endedAt -
      toPage(motions[i].acknowledgedAt))),
    block: percentiles(blocks.map((block) => block.endedAt - block.startedAt)),
    age: percentiles(reads.filter((read) => robot.frames.has(read.frame))
      .map((read) => read.at - toPage(robot.frames.get(read.frame)))),
    uncertain: clock.uncertain,
  };
}

// Over Bluetooth: each block's time less the robot's own round trip at the port, all on the
// page's clock: from the motion's bytes to its acknowledgement, and from the frame request to
// the frame.
async function addedByTheExtension(page, blocks) {
  const { written, delivered } = await page.evaluate(() => ({
    written: window.norvaneSerialWritten, delivered: window.norvaneSerialDelivered }));
  // The robot's messages as the page had them: the version first, then acknowledgements and
  // frames, each at the moment its last byte came.
  const messages = [];
  let frame = null;
  let versionRead = false;
  for (const { at, bytes } of delivered) {
    for (const byte of bytes) {
      if (frame !== null) {
        frame.push(byte);
        if (frame.length === 32) {
          messages.push({ kind: 'frame', at });
          frame = null;
        }
      } else if (!versionRead) {
        versionRead = true;
      } else if (byte === 0xA5) {
        frame = [byte];
      } else if (byte === 0x00) {
        messages.push({ kind: 'ack', at });
      }
    }
  }
  const first = (log, from, accepts) => log.find((entry) => entry.at >= from && accepts(entry));
  return percentiles(blocks.map((block) => {
    const motion = first(written, block.started, (entry) => entry.bytes[1] === 0x09);
    const ack = first(messages, motion.at, (message) => message.kind === 'ack');
    const request = first(written, ack.at, (entry) => entry.bytes[1] === 0x1C);
    const fresh = first(messages, request.at, (message) => message.kind === 'frame');
    const roundTrip = (ack.at - motion.at) + (fresh.at - request.at);
    return block.endedAt - block.startedAt - roundTrip;
  }));
}

async function openWay(browser, origin, { extension, robotPort }) {
  const context = await browser.newContext({ viewport: { width: 480, height: 360 } });
  await context.exposeBinding('benchNow', () => now());
  let transport = null;
  if (robotPort !== undefined) ({ transport } = await bridgeSerialTo(context, robotPort));
  origin.pages.set('/project.html', await packProject(Packager,
    await standInProject(extension, JSZip)));
  const page = await context.newPage();
  await page.goto('https://turbowarp.org/project.html');
  await page.waitForFunction(() => window.vm?.runtime?._primitives?.norvane_forwards, null,
    { timeout: 60000 });
  return { context, page, transport };
}

async function main() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'norvane-bench-'));
  const origin = await startOriginServer(makeCertificate(env.NORVANE_OPENSSL, folder,
    HOST_NAMES));
  const browser = await launchChromium(chromium, env.NORVANE_CHROMIUM, origin.port, HOST_NAMES);
  const norvaneRobot = await startBenchRobot();
  const browserRobot = await startBenchRobot();
  const norvane = await Norvane.start({ robotPort: norvaneRobot.port });
  try {
    const through = await openWay(browser, origin, { extension: await extensionSource(norvane) });
    // Over Bluetooth the extension never reaches Norvane, which is not there.
    const direct = await openWay(browser, origin,
      { extension: builtExtension(1), robotPort: browserRobot.port });
    await pressConnectRobot(direct.page);
    for (const way of [through, direct]) {
      await way.page.waitForFunction(() => window.vm.runtime._primitives.norvane_robotConnected(),
        null, { timeout: 20000 });
    }

    const results = {};
    for (const [name, way, robot] of [['norvane', through, norvaneRobot],
      ['browser', direct, browserRobot]]) {
      const clock = await clockOffset(way.page);
      const run = await runBlocks(way.page);
      results[name] = figures(run, robot, clock);
      if (name === 'browser') results.added = await addedByTheExtension(way.page, run.blocks);
    }

    const { norvane: a, browser: b } = results;
    const ratio = (x, y) => (y[0] > 0 ? `${(x[0] / y[0]).toFixed(2)}x` : '-');
    console.log(`${MOVES} moves each way, a robot that answers at once; ms, p50 / p99`);
    console.log(`${'figure'.padEnd(46)} ${'through Norvane'.padStart(16)} ` +
      `${'in the browser'.padStart(16)} ${'browser/Norvane'.padStart(16)}`);
    for (const [label, key] of [['motion: block start -> bytes at the robot', 'toRobot'],
      ['motion: robot\'s acknowledgement -> block end', 'afterAck'],
      ['motion: the whole block', 'block'],
      ['sensor: the value\'s age when a reporter reads it', 'age']]) {
      console.log(`${label.padEnd(46)} ${shown(a[key]).padStart(16)} ` +
        `${shown(b[key]).padStart(16)} ${ratio(b[key], a[key]).padStart(16)}`);
    }
    console.log(`over Bluetooth, added to the robot's own round trip: ${shown(results.added)} ` +
      '(target: p50 <= 2 ms)');
    console.log(`(the robots' moments put on the page's clock within +-${
      Math.max(a.uncertain, b.uncertain).toFixed(2)} ms)`);
    await through.context.close();
    await direct.context.close();
    for (const connection of direct.transport.connections) connection.close();
  } finally {
    await browser.close();
    await norvane.stop();
    await norvaneRobot.stop();
    await browserRobot.stop();
    await origin.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
