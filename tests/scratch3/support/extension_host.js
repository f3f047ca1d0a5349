'use strict';

// The extension loaded as TurboWarp loads an extension it runs without the sandbox: a global
// Scratch object with the editor's constants, the VM's Cast (which the test hands over),
// extensions.register and fetch, and the VM's runtime, whose events a test emits. It runs in a
// node:vm context of its own whose timers and clock belong to the test: a timer fires only when
// the test fires it, so that the test sees every delay the extension asks for and can let a
// bound pass without waiting for it. A navigator may be given: its serial ports, and Chrome's
// gate for pages that reach this computer (its permission's state, and every request failing
// before it leaves while the state is not granted).
//
// TurboWarp's sandbox is the same without Scratch.vm and with extensions.unsandboxed unset.

const {EventEmitter} = require('node:events');
const vm = require('node:vm');
const {editorFetch} = require('./programs');

// The shortest bound of a block: the timers of the poller are all shorter.
const SHORTEST_BLOCK_BOUND_MS = 10000;
// How long a test waits for something the extension does on its own (in real time).
const EVENT_BOUND_MS = 10000;

// The editor's names for block and argument types, as scratch-vm has them.
const BlockType = {
    BOOLEAN: 'Boolean', BUTTON: 'button', COMMAND: 'command', CONDITIONAL: 'conditional',
    EVENT: 'event', HAT: 'hat', LOOP: 'loop', REPORTER: 'reporter'
};
const ArgumentType = {
    ANGLE: 'angle', BOOLEAN: 'Boolean', COLOR: 'color', NUMBER: 'number', STRING: 'string',
    MATRIX: 'matrix', NOTE: 'note', IMAGE: 'image', COSTUME: 'costume', SOUND: 'sound'
};
const TargetType = {SPRITE: 'sprite', STAGE: 'stage'};

function boundedWait (promise, what) {
    let timer;
    const late = new Promise((resolve, reject) => {
        timer = setTimeout(() => reject(new Error(
            `${what} did not happen within ${EVENT_BOUND_MS} ms`)), EVENT_BOUND_MS);
    });
    return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Until `condition()` holds, which something on its way (bytes, an answer) makes true; fails
// after the bound. It looks again each millisecond rather than at every turn of the event loop,
// which would keep a core busy for as long as the bytes take.
async function until (condition, what) {
    const bound = Date.now() + EVENT_BOUND_MS;
    while (!condition()) {
        if (Date.now() > bound) {
            throw new Error(`${what} did not happen within ${EVENT_BOUND_MS} ms`);
        }
        await new Promise(resolve => setTimeout(resolve, 1));
    }
}

// setTimeout, clearTimeout and Date.now for the extension's context. Time stands still but for
// the timers the test fires.
class TestClock {
    constructor () {
        this.now = Date.UTC(2026, 0, 5, 9, 0, 0);
        this.lastId = 0;
        this.log = [];
        this._pending = new Map();
        this._watchers = new Set();
        this._stopped = false;
        const clock = this;
        this.setTimeout = (callback, delay, ...args) => {
            const id = ++clock.lastId;
            if (clock._stopped) return id;
            const wait = Math.max(0, Number(delay) || 0);
            const timer = {id, delay: wait, due: clock.now + wait, run: () => callback(...args)};
            clock._pending.set(id, timer);
            clock.log.push(timer);
            for (const watcher of clock._watchers) watcher(timer);
            return id;
        };
        this.clearTimeout = id => {
            clock._pending.delete(id);
        };
        this.Date = class extends Date {
            constructor (...args) {
                if (args.length === 0) super(clock.now);
                else super(...args);
            }

            static now () {
                return clock.now;
            }
        };
    }

    // The timers that have not fired, the earliest first.
    pending () {
        return Array.from(this._pending.values()).sort((a, b) => a.due - b.due || a.id - b.id);
    }

    isPending (timer) {
        return this._pending.has(timer.id);
    }

    // Time moves on to the timer's moment, and it fires.
    fire (timer) {
        if (!this._pending.delete(timer.id)) throw new Error(`timer ${timer.id} is not pending`);
        this.now = Math.max(this.now, timer.due);
        timer.run();
    }

    // Time moves on without firing anything (a timer that comes due waits to be fired).
    advance (ms) {
        this.now += ms;
    }

    // The first timer, set already or still to come, with an id above `afterId` that `accepts`.
    timerSet (accepts, afterId, what) {
        const found = this.log.find(timer => timer.id > afterId && accepts(timer));
        if (found) return Promise.resolve(found);
        let watcher;
        return boundedWait(new Promise(resolve => {
            watcher = timer => {
                if (timer.id > afterId && accepts(timer)) resolve(timer);
            };
            this._watchers.add(watcher);
        }), what).finally(() => this._watchers.delete(watcher));
    }

    // No timer fires or is set from now on: the extension's poller ends with the test.
    stop () {
        this._stopped = true;
        this._pending.clear();
    }
}

// Every request the extension makes, as the test sees it going out and coming back.
class RequestLog {
    constructor (pageFetch) {
        this._pageFetch = pageFetch;
        this.all = [];
        this.inFlight = {poll: 0, command: 0, reset: 0, page: 0};
        this.most = {poll: 0, command: 0, reset: 0, page: 0};
        this._watchers = new Set();
        this.fetch = (url, options) => this._fetch(url, options);
    }

    _fetch (url, options = {}) {
        const path = new URL(url).pathname;
        const kind = path === '/poll' ? 'poll' : path === '/reset_all' ? 'reset' :
            path.startsWith('/scratch3/') ? 'page' : 'command';
        // The path as the extension wrote it, not as a URL parser would put it.
        const entry = {url, path: url.replace(/^http:\/\/127\.0\.0\.1:\d+/, ''), kind,
            startedAt: process.hrtime.bigint(), answeredAt: null, endedAt: null, status: null,
            body: null, error: null};
        this.inFlight[kind]++;
        this.most[kind] = Math.max(this.most[kind], this.inFlight[kind]);
        // On its way until its answer begins to arrive or it fails: the extension can tell
        // neither sooner.
        const response = this._pageFetch(url, options);
        entry.ended = response.then(async answer => {
            entry.answeredAt = process.hrtime.bigint();
            this.inFlight[kind]--;
            entry.status = answer.status;
            try {
                entry.body = await answer.clone().text();
            } catch (error) {
                entry.error = error;
            }
        }, error => {
            this.inFlight[kind]--;
            entry.error = error;
            if (error.status !== undefined) entry.status = error.status;
        }).then(() => {
            entry.endedAt = process.hrtime.bigint();
        });
        this.all.push(entry);
        for (const watcher of this._watchers) watcher(entry);
        return response;
    }

    of (kind) {
        return this.all.filter(entry => entry.kind === kind);
    }

    // The first request from index `from` on that `accepts`, made already or still to come.
    next (accepts, from, what) {
        const found = this.all.slice(from).find(accepts);
        if (found) return Promise.resolve(found);
        let watcher;
        return boundedWait(new Promise(resolve => {
            watcher = entry => {
                if (accepts(entry)) resolve(entry);
            };
            this._watchers.add(watcher);
        }), what).finally(() => this._watchers.delete(watcher));
    }
}

// fetch from TurboWarp's sandbox, an iframe without an origin of its own: every request says
// Origin: null and Sec-Fetch-Site: cross-site, and the browser lets the extension read only an
// answer that allows that origin.
async function sandboxFetch (url, options = {}) {
    const headers = Object.assign({}, options.headers,
        {'Origin': 'null', 'Sec-Fetch-Site': 'cross-site'});
    const response = await fetch(url, Object.assign({}, options, {headers}));
    const allowed = response.headers.get('Access-Control-Allow-Origin');
    if (allowed !== 'null' && allowed !== '*') {
        await response.arrayBuffer();
        // What a browser would not tell the page, the test may know.
        throw Object.assign(new TypeError('Failed to fetch'), {status: response.status});
    }
    return response;
}

// A request whose answer the page may not read (mode no-cors): it goes out without the page's
// origin, and the page learns only whether anything answered.
async function opaqueFetch (url, options = {}) {
    const headers = Object.assign({}, options.headers,
        {'Sec-Fetch-Site': 'cross-site', 'Sec-Fetch-Mode': 'no-cors'});
    const response = await fetch(url, Object.assign({}, options, {headers, mode: 'cors'}));
    await response.arrayBuffer();
    return {ok: false, status: 0, type: 'opaque', text: () => Promise.resolve('')};
}

// Chrome's gate for public pages that reach this computer: its permission, as
// navigator.permissions answers for it, and fetch, which fails before a request leaves while
// the state is not granted.
class BrowserGate {
    constructor (state) {
        this.status = {state, onchange: null};
        this.blocked = 0;
    }

    set (state) {
        this.status.state = state;
        if (this.status.onchange) this.status.onchange();
    }

    fetch (pageFetch) {
        return (url, options) => {
            if (this.status.state !== 'granted') {
                this.blocked++;
                return Promise.reject(new TypeError('Failed to fetch'));
            }
            return pageFetch(url, options);
        };
    }

    // As Chrome 156 answers: both names known, each a permission of its own, the newer one
    // the gate's.
    permissions () {
        const older = {state: 'prompt', onchange: null};
        return {query: async ({name}) => {
            if (name === 'loopback-network') return this.status;
            if (name === 'local-network-access') return older;
            throw new TypeError(`no permission ${name}`);
        }};
    }
}

// The extension's source run as TurboWarp runs it; what the test needs to drive it and watch it.
// `Cast` is the VM's; `random` stands in for the context's Math.random; `canFetch` for the
// editor's question to the user whether the project may reach a host (true: allowed without
// asking); `serial` for navigator.serial; `gate` is the state of Chrome's permission for pages
// that reach this computer, when the page is public.
function loadExtension (source, {Cast, unsandboxed = true, random = null, canFetch = null,
    serial = null, gate = null} = {}) {
    if (!Cast) throw new Error('loadExtension needs the VM\'s Cast');
    const clock = new TestClock();
    const browserGate = gate === null ? null : new BrowserGate(gate);
    const byMode = (url, options = {}) => (options.mode === 'no-cors' ? opaqueFetch :
        unsandboxed ? editorFetch : sandboxFetch)(url, options);
    const requests = new RequestLog(browserGate ? browserGate.fetch(byMode) : byMode);
    const runtime = new EventEmitter();
    runtime.threads = [];
    const registered = [];
    const Scratch = {ArgumentType, BlockType, TargetType, Cast};
    if (unsandboxed) {
        Scratch.extensions = {unsandboxed: true, register: object => registered.push(object)};
        Scratch.vm = {runtime};
        Scratch.canFetch = canFetch || (() => Promise.resolve(true));
        // As TurboWarp's: through the permission check, and never following a redirect.
        Scratch.fetch = async (url, options) => {
            if (!await Scratch.canFetch(url)) {
                throw new Error(`Permission to fetch ${url} rejected.`);
            }
            return requests.fetch(url, Object.assign({}, options, {redirect: 'error'}));
        };
    } else {
        Scratch.extensions = {register: object => registered.push(object)};
        Scratch.canFetch = () => Promise.resolve(true);
        Scratch.fetch = (url, options) => requests.fetch(url, options);
    }
    const globals = {
        Scratch,
        fetch: requests.fetch,
        AbortController,
        setTimeout: clock.setTimeout,
        clearTimeout: clock.clearTimeout,
        Date: clock.Date,
        console
    };
    if (serial || browserGate) {
        globals.navigator = {};
        if (serial) globals.navigator.serial = serial;
        if (browserGate) globals.navigator.permissions = browserGate.permissions();
    }
    const context = vm.createContext(globals);
    if (random) vm.runInContext('Math', context).random = random;
    vm.runInContext(source, context, {filename: 'norvane.js'});
    if (registered.length !== 1) {
        throw new Error(`the extension registered ${registered.length} times`);
    }
    return new ExtensionHost(registered[0], clock, requests, runtime, browserGate);
}

class ExtensionHost {
    constructor (extension, clock, requests, runtime, gate) {
        this.extension = extension;
        this.clock = clock;
        this.requests = requests;
        this.runtime = runtime;
        this.gate = gate;
    }

    // The poller's timer: the one pending timer shorter than any block's bound, while no poll
    // is on its way.
    pollTimer () {
        if (this.requests.inFlight.poll !== 0) throw new Error('a poll is on its way');
        const timers = this.clock.pending().filter(timer => timer.delay < SHORTEST_BLOCK_BOUND_MS);
        if (timers.length !== 1) {
            throw new Error(`${timers.length} poller timers are pending: ` +
                timers.map(timer => timer.delay).join(', '));
        }
        return timers[0];
    }

    // Fires the poller's timer and waits until the next is set, whatever became of the poll:
    // the delay of that next one.
    async firePollTimer () {
        this.clock.fire(this.pollTimer());
        const afterStart = this.clock.lastId;
        const next = await this.clock.timerSet(timer => timer.delay < SHORTEST_BLOCK_BOUND_MS,
            afterStart, 'the next poll\'s timer');
        return next.delay;
    }

    // Fires the poller's timer and waits until its poll has ended and the next is set: the poll
    // and the delay of that next one.
    async pollOnce () {
        const from = this.requests.all.length;
        this.clock.fire(this.pollTimer());
        const afterStart = this.clock.lastId;
        const poll = await this.requests.next(entry => entry.kind === 'poll', from,
            'the poll of the poller\'s timer');
        await boundedWait(poll.ended, 'the poll\'s answer');
        const next = await this.clock.timerSet(timer => timer.delay < SHORTEST_BLOCK_BOUND_MS,
            afterStart, 'the next poll\'s timer');
        return {poll, delay: next.delay};
    }

    // Polls until one answers with a body that `accepts`; that poll.
    async pollUntil (accepts, what, attempts = 100) {
        for (let i = 0; i < attempts; i++) {
            const {poll} = await this.pollOnce();
            if (poll.body !== null && accepts(poll.body)) return poll;
        }
        throw new Error(`no poll answered ${what} in ${attempts} polls`);
    }

    close () {
        this.clock.stop();
    }
}

module.exports = {boundedWait, until, loadExtension, TestClock, SHORTEST_BLOCK_BOUND_MS};
