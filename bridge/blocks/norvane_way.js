// The blocks through Norvane: they talk to it as the Scratch 2 editor does, over HTTP on this
// computer, so that the same bridge serves both editors. A command is a request whose path names
// it and carries its arguments; one poller asks for the sensors' values and which waiting
// blocks Norvane still holds.

const NORVANE_URL = 'http://127.0.0.1:' + PORT;
const HELP_URL = NORVANE_URL + '/scratch3/';

// About twenty polls a second while something may be looking at the robot, two when nothing is,
// and fewer and fewer while Norvane does not answer.
const POLL_BUSY_MS = 50;
const POLL_IDLE_MS = 500;
const POLL_RETRY_FIRST_MS = 1000;
const POLL_RETRY_MAX_MS = 5000;
// A poll unanswered this long has failed: a program that holds the port but is not Norvane would
// otherwise stop the polls for good.
const POLL_BOUND_MS = 3000;
// No block waits for ever. Norvane answers a plain command once its packet is written, and gives
// up on a motion's acknowledgement after the bound that the extension's own link keeps too; a
// note takes its length on top.
const PLAIN_BOUND_MS = 10000;
const WAITING_BOUND_MS = DIRECT_BOUNDS.acknowledgementMs + 5000;
// Norvane reads a note's length as 16 bits: no note lasts longer.
const LONGEST_NOTE_MS = 65535;
// A browser opens at most six connections to one host; the poll and a stop must find one.
const MAX_COMMANDS_IN_FLIGHT = 4;
// Nine-digit job ids, never the small ones a Scratch 2 editor counts from 1 with, and never
// longer than Norvane takes a job id to be. They start anywhere up to HIGHEST_FIRST_JOB_ID, so
// that two editors on one Norvane seldom share one, and leave room to count up.
const FIRST_JOB_ID = 100000000;
const LAST_JOB_ID = 999999999;
const HIGHEST_FIRST_JOB_ID = 899999999;

// The reporter's words that Norvane's help page quotes too, from the catalogue, for this
// Norvane's address.
function problemText (name) {
    return CATALOGUE.problems[name].replace('{norvane}', NORVANE_URL).replace('{help}', HELP_URL);
}

// What a request that did not get through says, by what the page can tell of it. The browser
// hides why a request failed: Norvane not running, Norvane turning the page away without the
// headers that would let the page read its answer, and the browser's own gate for pages that
// reach this computer all look alike, so the way asks the browser about its gate and, when that
// lets the page through, whether anything answers at Norvane's address at all.
const PROBLEM_NOT_RUNNING = problemText('notRunning');
const PROBLEM_TURNED_AWAY = problemText('turnedAway');
const PROBLEM_BROWSER_GATE = problemText('browserGate');
const PROBLEM_NOT_RUNNING_OR_GATE = problemText('notRunningOrGate');
const PROBLEM_SANDBOXED =
    'The editor runs the robot blocks in its sandbox, where they cannot reach Norvane. Open ' +
    HELP_URL + ' on this computer, download the extension there and load it again with ' +
    'Custom Extension, File, with "Run extension without sandbox" ticked.';
const PROBLEM_NOT_ALLOWED =
    'The editor was told not to let this project reach Norvane at ' + NORVANE_URL + '. Load ' +
    'the project again and choose Allow when the editor asks.';

function problemRefused (status) {
    return 'Norvane refused the requests of this page (answer ' + status + '). Open ' +
        HELP_URL + ' on this computer to see how to load the robot blocks.';
}

// As the Scratch 2 editor reads a poll answer: lines split at \n, the key up to the first space,
// the rest percent-decoded, and a number when it reads as one. A value that does not decode
// drops the rest of the answer, as it does there.
function parsePoll (body) {
    const values = Object.create(null);
    let problem = '';
    const busy = new Set();
    for (const rawLine of body.split('\n')) {
        const line = rawLine.endsWith('\r') ? rawLine.slice(0, -1) : rawLine;
        const space = line.indexOf(' ');
        if (space < 0) continue;
        const key = line.slice(0, space);
        let text;
        try {
            text = decodeURIComponent(line.slice(space + 1));
        } catch (e) {
            break;
        }
        if (key === '_problem') {
            problem = text;
        } else if (key === '_busy') {
            for (const id of text.split(' ')) {
                if (id !== '') busy.add(id);
            }
        } else {
            const number = Number(text);
            values[key] = text.trim() !== '' && !Number.isNaN(number) ? number : text;
        }
    }
    return {values, problem, busy};
}

// What a request that did not get through was stopped by. The network's failures are
// TypeErrors; Scratch.fetch refuses a host that the user did not allow with an Error of its own.
function failureOf (error) {
    const refused = error && error.name !== 'TypeError' &&
        /permission/i.test(String(error.message));
    return {kind: refused ? 'editorRefused' : 'network'};
}

// The browser's permissions for pages that reach this computer (Chrome's local network
// access): 'loopback-network' from Chrome 145, 'local-network-access' before and beside it.
// Those the browser knows; none where it has no such gate.
function queryBrowserGate () {
    const permissions = typeof navigator !== 'undefined' ? navigator.permissions : undefined;
    if (!permissions || typeof permissions.query !== 'function') return Promise.resolve([]);
    const query = name => Promise.resolve().then(() => permissions.query({name}))
        .then(status => status, () => null);
    return Promise.all([query('loopback-network'), query('local-network-access')])
        .then(statuses => statuses.filter(status => status !== null));
}

// What the gate does with the page's requests: 'granted', 'denied' (either permission says so),
// or 'prompt' (the user has not decided, or dismissed the question). The first permission the
// browser knows decides a grant.
function gateState (statuses) {
    if (statuses.length === 0) return 'granted';
    if (statuses.some(status => status.state === 'denied')) return 'denied';
    return statuses[0].state === 'granted' ? 'granted' : 'prompt';
}

class NorvaneWay {
    // `busy()` tells whether something may be looking at the robot now; `hint` is added to the
    // problems that mean Norvane cannot be reached.
    constructor (busy, hint) {
        this._busy = busy;
        this._hint = hint;
        // The last poll answer's lines and its _problem text.
        this.values = Object.create(null);
        this._robotProblem = '';
        this._pollAnswered = false;
        // Whether the last request of any kind reached Norvane, and what stopped it if not.
        this.reachable = false;
        this._failure = null;
        this._gate = [];
        // Whether anything answered at Norvane's address after the last failure: null unknown.
        this._answersAtAddress = null;

        this._queue = [];
        this._commandsInFlight = 0;
        // Waiting blocks by job id, for the polls to end.
        this._jobs = new Map();
        this._nextJobId = FIRST_JOB_ID +
            Math.floor(Math.random() * (HIGHEST_FIRST_JOB_ID - FIRST_JOB_ID + 1));
        this._resetInFlight = false;

        this._polling = false;
        this._pollOnItsWay = false;
        this._pollTimer = null;
        this._pollTimerDelay = 0;
        this._failedPolls = 0;

        queryBrowserGate().then(statuses => {
            this._gate = statuses;
            // The user may allow the page while the project runs: the next poll goes now.
            for (const status of statuses) status.onchange = () => this._pollNow();
        });
    }

    // Polls from now on, the first at once.
    start () {
        if (this._polling) return;
        this._polling = true;
        if (!this._pollOnItsWay) this._schedulePoll(0);
    }

    // No more polls (the blocks go another way); one on its way ends as it ends.
    pause () {
        this._polling = false;
        this._pollAnswered = false;
        clearTimeout(this._pollTimer);
        this._pollTimer = null;
    }

    connected () {
        return this.reachable && this._pollAnswered && this._robotProblem === '';
    }

    // What is wrong, in plain words; '' when nothing is.
    problem () {
        if (!this.reachable) {
            // Sandboxed, no request gets through, whatever else is wrong.
            if (!unsandboxed) return PROBLEM_SANDBOXED;
            return this._failureText();
        }
        return this._robotProblem;
    }

    _failureText () {
        const failure = this._failure;
        if (failure === null) return '';
        switch (failure.kind) {
        case 'editorRefused':
            return PROBLEM_NOT_ALLOWED;
        case 'refused':
            return problemRefused(failure.status);
        case 'network':
            switch (gateState(this._gate)) {
            case 'denied':
                return PROBLEM_BROWSER_GATE + this._hint;
            case 'prompt':
                return PROBLEM_NOT_RUNNING_OR_GATE + this._hint;
            default:
                return this._answersAtAddress ? PROBLEM_TURNED_AWAY :
                    PROBLEM_NOT_RUNNING + this._hint;
            }
        default:
            return PROBLEM_NOT_RUNNING + this._hint;
        }
    }

    // A command block: resolves with '' once Norvane has done it, or with why the block ended
    // without knowing that.
    command (block, args) {
        return new Promise(resolve => {
            this._queue.push({block, args, resolve});
            this._startCommands();
            this.wake();
        });
    }

    // The green flag and the stop sign: the robot stops at once, whatever waits. Commands of the
    // scripts that were stopped must not reach the robot after it, and those of the scripts that
    // start now must not reach it before.
    reset () {
        for (const item of this._queue.splice(0)) item.resolve('');
        // One still on its way does all that a second would.
        if (this._resetInFlight) return;
        this._resetInFlight = true;
        this._request('/reset_all', PLAIN_BOUND_MS).done.then(() => {
            this._resetInFlight = false;
            this._startCommands();
        });
        this.wake();
    }

    commandsPending () {
        return this._commandsInFlight > 0 || this._queue.length > 0;
    }

    // Something wants fresh values now: an idle wait is cut short. A back-off is kept, and a
    // poll on its way is never joined by a second.
    wake () {
        if (this._pollTimer === null || this._pollTimerDelay !== POLL_IDLE_MS) return;
        clearTimeout(this._pollTimer);
        this._schedulePoll(POLL_BUSY_MS);
    }

    _fetch (path, options) {
        const get = typeof Scratch.fetch === 'function' ? Scratch.fetch : fetch;
        try {
            return Promise.resolve(get(NORVANE_URL + path, options));
        } catch (error) {
            return Promise.reject(error);
        }
    }

    // A request to Norvane. `done` tells whether it got through, with what stopped it if not,
    // or that its bound passed first: then it is aborted, and can no longer go out
    // (Scratch.fetch may still be waiting for the user to allow the host). `finished` comes once
    // the fetch itself has ended, whichever way. The answer's body is read to its end, so that
    // its connection is free for the next request. With `probe`, a request that the network
    // failed is followed, within the same bound, by the question whether anything answers at
    // Norvane's address at all.
    _request (path, boundMs, probe = false) {
        const controller = new AbortController();
        let settled = false;
        let resolveDone;
        const done = new Promise(resolve => {
            resolveDone = resolve;
        });
        const settle = result => {
            if (settled) return false;
            settled = true;
            clearTimeout(bound);
            resolveDone(result);
            return true;
        };
        const bound = setTimeout(() => {
            if (settle({ok: false, timedOut: true})) controller.abort();
        }, boundMs);
        const finished = this._fetch(path, {signal: controller.signal})
            .then(response => response.text().then(body => {
                if (settled) return;
                if (!response.ok) {
                    settle(this._noteFailure({kind: 'refused', status: response.status}));
                    return;
                }
                this.reachable = true;
                this._failure = null;
                settle({ok: true, timedOut: false, body});
            }))
            .catch(error => {
                const failure = failureOf(error);
                if (settled) {
                    // Late, but still news: the user refused the host after the bound.
                    if (!controller.signal.aborted || error.name !== 'AbortError') {
                        this._noteFailure(failure);
                    }
                    return undefined;
                }
                if (!probe || failure.kind !== 'network' || !this._gateOpen()) {
                    settle(this._noteFailure(failure));
                    return undefined;
                }
                return this._addressAnswers(controller.signal).then(answers => {
                    if (settled) return;
                    this._answersAtAddress = answers;
                    settle(this._noteFailure(failure));
                });
            });
        return {done, finished};
    }

    // Whether the browser lets this page reach this computer, as far as it says.
    _gateOpen () {
        return gateState(this._gate) === 'granted';
    }

    // Whether anything at all answers at Norvane's address: a request whose answer the page may
    // not read (no-cors) gets through to a Norvane that turns the page away, and fails where
    // nothing listens. It asks for the head of the help page, which drives nothing.
    _addressAnswers (signal) {
        return this._fetch('/scratch3/', {method: 'HEAD', mode: 'no-cors', signal})
            .then(() => true, () => false);
    }

    _noteFailure (failure) {
        this.reachable = false;
        this._failure = failure;
        return {ok: false, timedOut: false, failure};
    }

    _startCommands () {
        while (this._queue.length > 0 && this._commandsInFlight < MAX_COMMANDS_IN_FLIGHT &&
               !this._resetInFlight) {
            this._send(this._queue.shift());
        }
    }

    _send (item) {
        const block = item.block;
        const segments = ['', block.command];
        let jobId = null;
        let boundMs = PLAIN_BOUND_MS;
        if (block.waits) {
            jobId = String(this._nextJobId);
            this._nextJobId = this._nextJobId >= LAST_JOB_ID ? FIRST_JOB_ID : this._nextJobId + 1;
            segments.push(jobId);
            boundMs = WAITING_BOUND_MS;
        }
        for (const argument of block.arguments) {
            segments.push(pathSegment(argument, item.args[argument.name]));
        }
        if (block.lengthArgument) {
            const length = Cast.toNumber(item.args[block.lengthArgument]);
            boundMs += length >= 0 && length <= LONGEST_NOTE_MS ? length : LONGEST_NOTE_MS;
        }

        this._commandsInFlight++;
        let ended = false;
        const request = this._request(segments.join('/'), boundMs);
        const end = problem => {
            if (ended) return;
            ended = true;
            if (jobId !== null) this._jobs.delete(jobId);
            this._commandsInFlight--;
            item.resolve(problem);
            this._startCommands();
        };
        if (jobId !== null) {
            // A poll that lists the job and a later one that does not also end the block.
            this._jobs.set(jobId, {listed: false, end: () => end('')});
        }
        request.done.then(result => {
            if (result.ok) {
                end('');
            } else if (result.timedOut) {
                const what = '"' + describeBlock(block, item.args) + '" within ' +
                    Math.round(boundMs / 1000) + ' seconds.';
                end(block.waits ? 'The robot did not finish ' + what :
                    'Norvane did not answer ' + what);
            } else {
                // What went wrong is Norvane's, and the problem says so while it lasts.
                end('');
            }
        });
    }

    _pollNow () {
        if (this._pollTimer === null) return;
        clearTimeout(this._pollTimer);
        this._schedulePoll(0);
    }

    _schedulePoll (delay) {
        this._pollTimerDelay = delay;
        this._pollTimer = setTimeout(() => {
            this._pollTimer = null;
            this._poll();
        }, delay);
    }

    _poll () {
        this._pollOnItsWay = true;
        const request = this._request('/poll', POLL_BOUND_MS, true);
        // The next poll waits for this one's fetch to end, also after its bound: never two on
        // their way, and never a second permission prompt behind the first.
        Promise.all([request.done, request.finished]).then(results => {
            const result = results[0];
            if (result.ok) {
                this._takePoll(parsePoll(result.body));
                this._failedPolls = 0;
                return this._busy() ? POLL_BUSY_MS : POLL_IDLE_MS;
            }
            if (result.timedOut) this._noteFailure({kind: 'silent'});
            this._pollAnswered = false;
            this._failedPolls++;
            return Math.min(POLL_RETRY_FIRST_MS * Math.pow(2, this._failedPolls - 1),
                POLL_RETRY_MAX_MS);
        }).then(delay => {
            this._pollOnItsWay = false;
            if (this._polling) this._schedulePoll(delay);
        });
    }

    _takePoll (poll) {
        this.values = poll.values;
        this._robotProblem = poll.problem;
        this._pollAnswered = true;
        for (const [id, job] of Array.from(this._jobs)) {
            if (poll.busy.has(id)) {
                job.listed = true;
            } else if (job.listed) {
                job.end();
            }
        }
    }
}
