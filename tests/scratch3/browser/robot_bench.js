'use strict';
// norvane connected to a virtual buggy, started the way a user starts them (the Scratch 3 tests'
// own helpers): the browser test reaches norvane over HTTP like a page does, and reads from
// norvane-sim's trace what the buggy received, between marks of its own.

const http = require('node:http');
const os = require('node:os');

const { Sim, Norvane } = require('../support/programs');

// The helpers stop every program when the test's process ends; an interrupted run (Ctrl+C, a
// timeout) ends that way too, rather than leave norvane and the buggy running.
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => process.exit(128 + os.constants.signals[signal]));
}

// A GET from this process: no Origin, no Sec-Fetch-* headers, as the Scratch 2 editor sends it,
// which norvane serves whatever it makes of web pages.
function get(port, path, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    const request = http.get({ host: '127.0.0.1', port, path, agent: false }, (answer) => {
      answer.resume();
      answer.on('end', () => resolve(answer.statusCode));
      answer.on('error', reject);
    });
    request.setTimeout(timeoutMs, () => request.destroy(
      new Error(`norvane did not answer GET ${path} within ${timeoutMs} ms`)));
    request.on('error', reject);
  });
}

class RobotBench {
  constructor(sim, norvane) {
    this.sim = sim;
    this.norvane = norvane;
    this.port = norvane.port;
    this.marks = 0;
    this.lastMark = 0;
  }

  // Marks the buggy's trace: a packet of the test's own goes through norvane, and the index of
  // its trace line comes back. What a page sent between two marks arrived between them, since
  // norvane writes every packet to the robot in the order it took the requests.
  async mark() {
    this.marks += 1;
    // The backlight levels 201, 202, ...: no project of ours sets them.
    const level = 200 + this.marks;
    const status = await get(this.port, `/LCDBacklight/${level}`);
    if (status !== 200) {
      throw new Error(`norvane refused the test's own request (${status}):\n` +
        this.norvane.lines.join('\n'));
    }
    const packet = `00 16 ${level.toString(16).padStart(2, '0')}`;
    const { index } = await this.sim.waitForLine(
      new RegExp(`^norvane-sim: [0-9.]+ received ${packet}$`), { from: this.lastMark });
    this.lastMark = index;
    return index;
  }

  // The packets the buggy received between two marks, as upper-case hex ("00 09 03 00").
  packetsBetween(from, to) {
    return this.sim.events(from + 1)
      .filter((event) => event.index < to && event.kind === 'received')
      .map((event) => event.packet);
  }

  // What norvane has logged, one line each.
  log() {
    return this.norvane.lines;
  }

  async stop() {
    // norvane first, so that it lets the robot go rather than lose it.
    try {
      await this.norvane.stop();
    } finally {
      await this.sim.stop();
    }
  }
}

async function startRobotBench() {
  const sim = await Sim.start();
  try {
    return new RobotBench(sim, await Norvane.start({ robotPort: sim.port }));
  } catch (error) {
    await sim.stop();
    throw error;
  }
}

module.exports = { startRobotBench };
