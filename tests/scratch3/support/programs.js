'use strict';

// norvane-sim and norvane for the Scratch 3 tests: started on ports the system chooses, read
// line by line as they run, and stopped on every path, also when a check fails or the test
// process itself ends early.
//
// The tests find the programs through the environment that ctest gives them:
//   NORVANE_PROGRAM        the norvane program
//   NORVANE_SIM_PROGRAM    the norvane-sim program
//   NORVANE_EXTENSION_JS   the extension the build wrote for the default port

const {spawn} = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const readline = require('node:readline');

// The page the requests come from, as TurboWarp's editor sends them: every request carries its
// origin and Sec-Fetch-Site: cross-site, and every answer must allow that origin.
const EDITOR_ORIGIN = 'https://turbowarp.org';

// How long a program may take to say what a test waits for. Generous: the machine may be busy,
// and a wait that ends early fails the test with what the program said so far.
const LINE_BOUND_MS = 15000;
const STOP_BOUND_MS = 10000;

function requiredEnvironment (name) {
    const value = process.env[name];
    if (!value) throw new Error(`${name} is not set: run the Scratch 3 tests through ctest`);
    return value;
}

const running = new Set();
// A test process that ends with programs still running would leave them to the machine.
process.on('exit', () => {
    for (const program of running) program.child.kill('SIGKILL');
});

class Program {
    constructor (name, file, args) {
        this.name = name;
        this.lines = [];
        this.errors = '';
        this.child = spawn(file, args, {stdio: ['ignore', 'pipe', 'pipe']});
        running.add(this);
        this._waiters = new Set();
        this.exited = new Promise(resolve => {
            this.child.on('exit', (code, signal) => {
                running.delete(this);
                this.exitStatus = signal ? signal : code;
                resolve(this.exitStatus);
                for (const waiter of this._waiters) waiter.check();
            });
            this.child.on('error', error => {
                running.delete(this);
                this.exitStatus = `not started: ${error.message}`;
                resolve(this.exitStatus);
                for (const waiter of this._waiters) waiter.check();
            });
        });
        this.child.stderr.on('data', chunk => {
            this.errors += chunk;
        });
        readline.createInterface({input: this.child.stdout}).on('line', line => {
            this.lines.push(line);
            for (const waiter of this._waiters) waiter.check();
        });
    }

    // The first line from index `from` on that matches `pattern`, with its index; waits for it
    // as the program writes, and fails when the program ends or the bound passes first.
    waitForLine (pattern, {from = 0, boundMs = LINE_BOUND_MS} = {}) {
        return new Promise((resolve, reject) => {
            const waiter = {
                check: () => {
                    for (let i = from; i < this.lines.length; i++) {
                        const match = pattern.exec(this.lines[i]);
                        if (match) return finish(null, {index: i, match, line: this.lines[i]});
                    }
                    if (this.exitStatus !== undefined) {
                        return finish(new Error(`${this.name} ended (${this.exitStatus}) ` +
                            `before saying ${pattern}${this._said()}`));
                    }
                    return undefined;
                }
            };
            const timer = setTimeout(() => finish(new Error(
                `${this.name} did not say ${pattern} within ${boundMs} ms${this._said()}`)),
            boundMs);
            const finish = (error, result) => {
                clearTimeout(timer);
                this._waiters.delete(waiter);
                if (error) reject(error);
                else resolve(result);
            };
            this._waiters.add(waiter);
            waiter.check();
        });
    }

    _said () {
        return `; it said:\n${this.lines.join('\n')}\n${this.errors}`;
    }

    // Asks the program to stop and waits for it; one that does not stop in time is killed.
    async stop () {
        if (this.exitStatus !== undefined) return this.exitStatus;
        this.child.kill('SIGTERM');
        let timer;
        const late = new Promise(resolve => {
            timer = setTimeout(resolve, STOP_BOUND_MS, 'late');
        });
        const status = await Promise.race([this.exited, late]);
        clearTimeout(timer);
        if (status !== 'late') return status;
        this.child.kill('SIGKILL');
        await this.exited;
        throw new Error(`${this.name} did not stop within ${STOP_BOUND_MS} ms and was killed`);
    }
}

// "1287.556436" (seconds) as nanoseconds, the unit of process.hrtime.bigint().
function nanoseconds (seconds) {
    const [whole, fraction = ''] = seconds.split('.');
    return BigInt(whole) * 1000000000n + BigInt((fraction + '000000000').slice(0, 9));
}

const TRACE_LINE = /^norvane-sim: (\d+\.\d+) (received|acknowledging)((?: [0-9a-f]{2})*)$/;
// The link's own requests, which no block sends: the API version and a sensor frame.
const LINK_PACKETS = new Set(['00 1A', '00 1C']);

// The virtual buggy on a loopback port, printing every packet it gets and every acknowledgement
// it sends, with the time on the clock that process.hrtime.bigint() reads.
class Sim extends Program {
    static async start (flags = []) {
        const sim = new Sim('norvane-sim', requiredEnvironment('NORVANE_SIM_PROGRAM'),
            ['--listen', '127.0.0.1:0', '--trace'].concat(flags));
        try {
            const {match} = await sim.waitForLine(/^norvane-sim: listening on 127\.0\.0\.1:(\d+)$/);
            sim.port = Number(match[1]);
        } catch (error) {
            await sim.stop().catch(() => {});
            throw error;
        }
        return sim;
    }

    // The trace so far: {index, time (ns), kind 'received' or 'acknowledging', packet as upper
    // case hex "00 09 64 00"}.
    events (from = 0) {
        const events = [];
        for (let i = from; i < this.lines.length; i++) {
            const match = TRACE_LINE.exec(this.lines[i]);
            if (!match) continue;
            events.push({index: i, time: nanoseconds(match[1]), kind: match[2],
                packet: match[3].trim().toUpperCase()});
        }
        return events;
    }

    // The next packet from line `from` on that a block sent (not one of the link's own).
    // The first packet from line `from` on that is not one of the link's own, within one bound:
    // the link's requests keep coming while the extension polls, and must not keep the wait
    // alive.
    async nextCommandPacket (from) {
        const {index, match} = await this.waitForLine(
            /^norvane-sim: (\d+\.\d+) received (?!00 1[ac]$)((?:[0-9a-f]{2} ?)*)$/,
            {from});
        return {index, time: nanoseconds(match[1]), packet: match[2].trim().toUpperCase()};
    }

    // The command packets that have arrived from line `from` on.
    commandPackets (from = 0) {
        return this.events(from)
            .filter(event => event.kind === 'received' && !LINK_PACKETS.has(event.packet))
            .map(event => event.packet);
    }
}

// Norvane without its window, serving the editors on a loopback port; with a robot when it is
// given the simulator's port.
class Norvane extends Program {
    static async start ({robotPort = null, port = 0} = {}) {
        const args = ['--headless', '-port', String(port)];
        if (robotPort !== null) args.push('--connect', `tcp:127.0.0.1:${robotPort}`);
        const norvane = new Norvane('norvane', requiredEnvironment('NORVANE_PROGRAM'), args);
        try {
            const {match} = await norvane.waitForLine(
                /^The Scratch 2 editor reaches Norvane at http:\/\/127\.0\.0\.1:(\d+)\/$/);
            norvane.port = Number(match[1]);
            norvane.url = `http://127.0.0.1:${norvane.port}`;
            if (robotPort !== null) await norvane.waitForLine(/^Connected!/);
        } catch (error) {
            await norvane.stop().catch(() => {});
            throw error;
        }
        return norvane;
    }

    // A request of the test's own, as the editor's page would send it; the answer's body.
    async get (path) {
        const response = await editorFetch(this.url + path);
        return response.text();
    }
}

// fetch as the editor's page does it: EDITOR_ORIGIN's headers go with every request, and every
// answer must allow the origin, as a browser requires before the page may read it.
async function editorFetch (url, options = {}) {
    const headers = Object.assign({}, options.headers,
        {'Origin': EDITOR_ORIGIN, 'Sec-Fetch-Site': 'cross-site'});
    const response = await fetch(url, Object.assign({}, options, {headers}));
    const allowed = response.headers.get('Access-Control-Allow-Origin');
    if (allowed !== EDITOR_ORIGIN) {
        await response.arrayBuffer();
        // What a browser would not tell the page, the test may know.
        throw Object.assign(new TypeError(`${url}: the answer allows the origin ${allowed}, ` +
            `not ${EDITOR_ORIGIN}: a browser would not let the page read it`),
        {status: response.status});
    }
    return response;
}

const PORT_LINE = /^(\s*const PORT = )\d+(; \/\/ make_extension\.py: port)$/m;

// The extension that the build wrote, for a server on `port`: the port put in as the server
// puts it in. A stand-in for Norvane in a test gets it this way.
function builtExtension (port) {
    const built = fs.readFileSync(requiredEnvironment('NORVANE_EXTENSION_JS'), 'utf8');
    const lines = built.split('\n').filter(line => PORT_LINE.test(line));
    if (lines.length !== 1) throw new Error(`the built extension has ${lines.length} port lines`);
    return built.replace(PORT_LINE, `$1${port}$2`);
}

// A port of 127.0.0.1 that nothing listens on, as far as anyone can tell: one the system gave
// and that was let go again. Where a test's extension must find no Norvane it is built for this
// port, never for 50505, on which a Norvane of the developer's own (with a robot) may serve.
function unusedPort () {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.on('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const {port} = server.address();
            server.close(() => resolve(port));
        });
    });
}

// The extension as an editor gets it from this Norvane.
async function extensionSource (norvane) {
    return norvane.get('/scratch3/norvane.js');
}

module.exports = {
    Sim, Norvane, Program, editorFetch, builtExtension, extensionSource, requiredEnvironment,
    unusedPort, EDITOR_ORIGIN
};
