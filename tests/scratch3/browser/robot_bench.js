'use strict';
// norvane connected to a virtual buggy, as separate programs started the way a user starts them:
// the browser test reaches norvane over HTTP like a page does, and reads what the buggy received
// from norvane-sim's trace. Every program started here is stopped by stop(), and killed should
// the test's process end first.

const { spawn } = require('node:child_process');
const http = require('node:http');
const os = require('node:os');
const readline = require('node:readline');

const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});
// An interrupted run (Ctrl+C, a timeout) ends through 'exit' as well, leaving nothing behind.
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => process.exit(128 + os.constants.signals[signal]));
}

// A program whose output is read line by line while it runs.
class Program {
  constructor(name, file, args) {
    this.name = name;
    this.lines = [];
    this.exited = null; // { code, signal } once it has ended
    this.waiters = new Set();
    this.child = spawn(file, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    running.add(this.child);
    this.ended = new Promise((resolve) => {
      this.child.on('error', (error) => {
        this.exited = { error };
        running.delete(this.child);
        this.notify();
        resolve();
      });
      // 'close' rather than 'exit': the last lines it printed have been read by then.
      this.child.on('close', (code, signal) => {
        this.exited = { code, signal };
        running.delete(this.child);
        this.notify();
        resolve();
      });
    });
    for (const stream of [this.child.stdout, this.child.stderr]) {
      // norvane ends its lines with CR LF, as its log pane on Windows wants them.
      readline.createInterface({ input: stream, crlfDelay: Infinity }).on('line', (line) => {
        this.lines.push(line.replace(/\r$/, ''));
        this.notify();
      });
    }
  }

  notify() {
    for (const waiter of [...this.waiters]) waiter();
  }

  output() {
    return this.lines.map((line) => `  ${this.name}| ${line}`).join('\n');
  }

  // The first line from index `from` on that matches `pattern`: { match, index }. Fails when
  // `timeoutMs` passes or the program ends first, showing what it printed.
  waitForLine(pattern, { from = 0, timeoutMs = 10000, what = String(pattern) } = {}) {
    return new Promise((resolve, reject) => {
      let searched = from;
      const check = () => {
        for (; searched < this.lines.length; ++searched) {
          const match = pattern.exec(this.lines[searched]);
          if (match) return finish(null, { match, index: searched });
        }
        if (this.exited) {
          return finish(new Error(`${this.name} ended (${describeExit(this.exited)}) before ` +
            `printing ${what}:\n${this.output()}`));
        }
        return undefined;
      };
      const timer = setTimeout(() => finish(new Error(`${this.name} did not print ${what} ` +
        `within ${timeoutMs} ms:\n${this.output()}`)), timeoutMs);
      const finish = (error, result) => {
        clearTimeout(timer);
        this.waiters.delete(check);
        if (error) reject(error);
        else resolve(result);
      };
      this.waiters.add(check);
      check();
    });
  }

  // SIGTERM, as a user's Ctrl+C or a desktop's logout would stop it; SIGKILL if it does not end
  // within a few seconds.
  async stop() {
    if (!this.exited) this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await this.ended;
    clearTimeout(timer);
  }
}

function describeExit({ code, signal, error }) {
  if (error) return error.message;
  return signal ? `signal ${signal}` : `exit code ${code}`;
}

// A GET from this process: no Origin, no Sec-Fetch-* headers, like the Scratch 2 editor's.
function get(port, path, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    const request = http.get({ host: '127.0.0.1', port, path, agent: false }, (answer) => {
      const chunks = [];
      answer.on('data', (chunk) => chunks.push(chunk));
      answer.on('end', () => resolve({ status: answer.statusCode, headers: answer.headers,
        body: Buffer.concat(chunks).toString('latin1') }));
      answer.on('error', reject);
    });
    request.setTimeout(timeoutMs, () => request.destroy(
      new Error(`norvane did not answer GET ${path} within ${timeoutMs} ms`)));
    request.on('error', reject);
  });
}

const RECEIVED = /^norvane-sim: [0-9.]+ received((?: [0-9a-f]{2})*)$/;
const SENSOR_REQUEST = '00 1c';

// norvane --headless connected to norvane-sim --trace over loopback TCP.
class RobotBench {
  constructor(simulator, norvane, port) {
    this.simulator = simulator;
    this.norvane = norvane;
    this.port = port;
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
    const answer = await get(this.port, `/LCDBacklight/${level}`);
    if (answer.status !== 200) {
      throw new Error(`norvane refused the test's own request (${answer.status}):\n` +
        this.norvane.output());
    }
    const packet = `00 16 ${level.toString(16).padStart(2, '0')}`;
    const { index } = await this.simulator.waitForLine(
      new RegExp(`^norvane-sim: [0-9.]+ received ${packet}$`),
      { from: this.lastMark, what: `the marking packet ${packet}` });
    this.lastMark = index;
    return index;
  }

  // The Scratch 3 extension as norvane hands it out, for the port it listens on.
  async servedExtension() {
    const answer = await get(this.port, '/scratch3/norvane.js');
    if (answer.status !== 200 || !answer.headers['content-type']?.startsWith('text/javascript')) {
      throw new Error(`norvane did not hand out its extension: ${answer.status} ` +
        `${answer.headers['content-type']}\n${answer.body.slice(0, 300)}`);
    }
    return Buffer.from(answer.body, 'latin1').toString('utf8');
  }

  // The packets the buggy received between two marks, as lower-case hex ("00 09 03 00").
  packetsBetween(from, to) {
    return this.simulator.lines.slice(from + 1, to)
      .map((line) => RECEIVED.exec(line))
      .filter(Boolean)
      .map((match) => match[1].trim());
  }

  async stop() {
    // norvane first, so that it lets the robot go rather than lose it.
    await this.norvane.stop();
    await this.simulator.stop();
  }
}

async function startRobotBench({ norvaneProgram, simProgram }) {
  const simulator = new Program('norvane-sim', simProgram,
    ['--listen', '127.0.0.1:0', '--trace']);
  let norvane = null;
  try {
    const { match: [, simPort] } = await simulator.waitForLine(
      /^norvane-sim: listening on 127\.0\.0\.1:(\d+)$/, { what: 'its port' });
    norvane = new Program('norvane', norvaneProgram,
      ['--headless', '--connect', `tcp:127.0.0.1:${simPort}`, '-port', '0']);
    const { match: [, port] } = await norvane.waitForLine(
      /^The Scratch 2 editor reaches Norvane at http:\/\/127\.0\.0\.1:(\d+)\/$/,
      { what: 'its port' });
    await norvane.waitForLine(/^Connected!/, { what: 'that it connected to the buggy' });
    return new RobotBench(simulator, norvane, Number(port));
  } catch (error) {
    if (norvane) await norvane.stop();
    await simulator.stop();
    throw error;
  }
}

module.exports = { startRobotBench, get, SENSOR_REQUEST };
