// Name: Zembrolitavance
// ID: norvane
// Description: Drive a Zembrolitavance robot buggy through Norvane, its bridge on this computer.
// License: MIT

// The blocks talk to Norvane as the Scratch 2 editor does, over HTTP on this computer, so that
// the same bridge serves both editors. Load this file without the sandbox: a sandboxed
// extension's requests carry no origin that Norvane could tell from any other web page's.

(function (Scratch) {
    'use strict';

    // Both lines are written in by make_extension.py: the blocks from robot_blocks.py, and the
    // port Norvane listens on.
    const CATALOGUE = {id: 'norvane', name: 'Zembrolitavance', commands: [], reporters: [], menus: {}, apiVersionKey: 'GetAPIVersion', switchKey: 'ReadSwitch'}; // make_extension.py: catalogue
    const PORT = 50505; // make_extension.py: port

    const NORVANE_URL = 'http://127.0.0.1:' + PORT;
    const HELP_URL = NORVANE_URL + '/scratch3/';

    // About twenty polls a second while something may be looking at the robot, two when
    // nothing is, and fewer and fewer while Norvane does not answer.
    const POLL_BUSY_MS = 50;
    const POLL_IDLE_MS = 500;
    const POLL_RETRY_FIRST_MS = 1000;
    const POLL_RETRY_MAX_MS = 5000;
    // A poll unanswered this long has failed: a program that holds the port but is not Norvane
    // would otherwise stop the polls for good.
    const POLL_BOUND_MS = 3000;
    // A script that reads a sensor in a loop wants fresh values for as long as it reads.
    const SENSOR_READ_KEEPS_POLLS_BUSY_MS = 2000;
    // No block waits for ever. Norvane answers a plain command once its packet is written, and
    // gives up on a motion's acknowledgement after 30 s; a note takes its length on top.
    const PLAIN_BOUND_MS = 10000;
    const WAITING_BOUND_MS = 35000;
    // Norvane reads a note's length as 16 bits: no note lasts longer.
    const LONGEST_NOTE_MS = 65535;
    // A browser opens at most six connections to one host; the poll and a stop must find one.
    const MAX_COMMANDS_IN_FLIGHT = 4;
    // Nine-digit job ids, never the small ones a Scratch 2 editor counts from 1 with, and never
    // longer than Norvane takes a job id to be. They start anywhere up to HIGHEST_FIRST_JOB_ID,
    // so that two editors on one Norvane seldom share one, and leave room to count up.
    const FIRST_JOB_ID = 100000000;
    const LAST_JOB_ID = 999999999;
    const HIGHEST_FIRST_JOB_ID = 899999999;

    const Cast = Scratch.Cast;
    const unsandboxed = Boolean(Scratch.extensions && Scratch.extensions.unsandboxed);

    // A page that Norvane turns away cannot read why (the browser hides the answer), so the
    // text covers both.
    const PROBLEM_NOT_ANSWERING =
        'No answer from Norvane at ' + NORVANE_URL + '. Start Norvane on this computer; if it ' +
        'is running, its log says why it turned this page away.';
    const PROBLEM_SANDBOXED =
        'The editor runs the robot blocks in its sandbox, where they cannot reach Norvane. ' +
        'Open ' + HELP_URL + ' on this computer, download the extension there and load it ' +
        'again with Custom Extension, File, with "Run extension without sandbox" ticked.';
    const PROBLEM_NOT_ALLOWED =
        'The editor was told not to let this project reach Norvane at ' + NORVANE_URL +
        '. Load the project again and choose Allow when the editor asks.';

    function problemRefused (status) {
        return 'Norvane refused the requests of this page (answer ' + status + '). Open ' +
            HELP_URL + ' on this computer to see how to load the robot blocks.';
    }

    // Text with every lone half of a surrogate pair, on which encodeURIComponent throws,
    // replaced by U+FFFD.
    function wellFormed (text) {
        let out = '';
        for (let i = 0; i < text.length; i++) {
            const code = text.charCodeAt(i);
            if (code < 0xD800 || code > 0xDFFF) {
                out += text[i];
            } else if (code <= 0xDBFF && i + 1 < text.length &&
                       (text.charCodeAt(i + 1) & 0xFC00) === 0xDC00) {
                out += text[i] + text[i + 1];
                i++;
            } else {
                out += '\uFFFD';
            }
        }
        return out;
    }

    // As the Scratch 2 editor puts arguments into a path: numbers as JavaScript prints them,
    // text percent-encoded.
    function pathSegment (argument, value) {
        if (argument.type === 'string') {
            const text = Cast.toString(value);
            try {
                return encodeURIComponent(text);
            } catch (e) {
                return encodeURIComponent(wellFormed(text));
            }
        }
        return String(Cast.toNumber(value));
    }

    // The block's text with its arguments filled in, for a problem text.
    function describe (block, args) {
        return block.text.replace(/\[(\w+)\]/g, (whole, name) => Cast.toString(args[name]));
    }

    // As the Scratch 2 editor reads a poll answer: lines split at \n, the key up to the first
    // space, the rest percent-decoded, and a number when it reads as one. A value that does not
    // decode drops the rest of the answer, as it does there.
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

    // What a request that did not get through says about Norvane. The network's failures are
    // TypeErrors; Scratch.fetch refuses a host that the user did not allow with an Error of its
    // own.
    function failureProblem (error) {
        const refused = error && error.name !== 'TypeError' &&
            /permission/i.test(String(error.message));
        return refused ? PROBLEM_NOT_ALLOWED : PROBLEM_NOT_ANSWERING;
    }

    class NorvaneExtension {
        constructor () {
            // The last poll answer's lines and its _problem text.
            this._values = Object.create(null);
            this._robotProblem = '';
            this._pollAnswered = false;
            // Whether the last request of any kind reached Norvane, and what went wrong if not.
            this._reachable = false;
            this._connectionProblem = '';
            // A block that ended without doing its work, until a later one does.
            this._blockProblem = '';

            this._queue = [];
            this._commandsInFlight = 0;
            // Waiting blocks by job id, for the polls to end.
            this._jobs = new Map();
            this._nextJobId = FIRST_JOB_ID +
                Math.floor(Math.random() * (HIGHEST_FIRST_JOB_ID - FIRST_JOB_ID + 1));
            this._resetInFlight = false;

            this._pollTimer = null;
            this._pollTimerDelay = 0;
            this._failedPolls = 0;
            this._lastSensorRead = -Infinity;

            for (const block of CATALOGUE.commands) {
                this[block.opcode] = args => this._command(block, args || {});
            }
            this._sensorKeys = new Map();
            for (const item of CATALOGUE.menus.sensors ? CATALOGUE.menus.sensors.items : []) {
                this._sensorKeys.set(item.value.toLowerCase(), item.value);
                this._sensorKeys.set(item.text.toLowerCase(), item.value);
            }

            if (Scratch.vm) {
                const runtime = Scratch.vm.runtime;
                runtime.on('PROJECT_START', () => this._resetAll());
                runtime.on('PROJECT_STOP_ALL', () => this._resetAll());
                runtime.on('PROJECT_RUN_START', () => this._wakePoller());
            }
            this._schedulePoll(0);
        }

        getInfo () {
            const argumentType = {
                number: Scratch.ArgumentType.NUMBER,
                string: Scratch.ArgumentType.STRING
            };
            const blockType = {
                reporter: Scratch.BlockType.REPORTER,
                Boolean: Scratch.BlockType.BOOLEAN,
                hat: Scratch.BlockType.HAT
            };
            const describeBlock = (block, type) => {
                const info = {
                    opcode: block.opcode, blockType: type, text: block.text, arguments: {}
                };
                for (const argument of block.arguments) {
                    info.arguments[argument.name] = {
                        type: argumentType[argument.type],
                        defaultValue: argument.default
                    };
                    if (argument.menu) info.arguments[argument.name].menu = argument.menu;
                }
                if (block.isEdgeActivated) info.isEdgeActivated = true;
                return info;
            };
            return {
                id: CATALOGUE.id,
                name: CATALOGUE.name,
                color1: '#2f80ed',
                color2: '#2566c0',
                color3: '#1b4d91',
                blocks: CATALOGUE.commands
                    .map(block => describeBlock(block, Scratch.BlockType.COMMAND))
                    .concat(['---'])
                    .concat(CATALOGUE.reporters.map(block =>
                        describeBlock(block, blockType[block.blockType]))),
                // A copy: the editor may keep and change what it is given.
                menus: JSON.parse(JSON.stringify(CATALOGUE.menus))
            };
        }

        sensor (args) {
            return this._read(this._sensorKey(args.SENSOR));
        }

        switchPressed (args) {
            const key = CATALOGUE.switchKey + '/' + String(Cast.toNumber(args.SWITCH));
            return Cast.toNumber(this._read(key)) !== 0;
        }

        whenSensorAbove (args) {
            const value = Cast.toNumber(this._read(this._sensorKey(args.SENSOR)));
            return value > Cast.toNumber(args.VALUE);
        }

        apiVersion () {
            return this._read(CATALOGUE.apiVersionKey);
        }

        robotConnected () {
            return this._reachable && this._pollAnswered && this._robotProblem === '';
        }

        problem () {
            if (!this._reachable) {
                // Sandboxed, no request gets through, whatever else is wrong.
                if (!unsandboxed) return PROBLEM_SANDBOXED;
                return this._connectionProblem;
            }
            return this._robotProblem || this._blockProblem;
        }

        // A menu item's value is its poll key; a reporter dropped into the menu may give the
        // key or the text the menu shows.
        _sensorKey (value) {
            return this._sensorKeys.get(Cast.toString(value).trim().toLowerCase());
        }

        _read (key) {
            this._lastSensorRead = Date.now();
            this._wakePoller();
            const value = key === undefined ? undefined : this._values[key];
            return value === undefined ? 0 : value;
        }

        _fetch (path, signal) {
            const get = typeof Scratch.fetch === 'function' ? Scratch.fetch : fetch;
            try {
                return Promise.resolve(get(NORVANE_URL + path, {signal}));
            } catch (error) {
                return Promise.reject(error);
            }
        }

        // A request to Norvane. `done` tells whether it got through, with what it says about
        // Norvane, or that its bound passed first: then it is aborted, and can no longer go out
        // (Scratch.fetch may still be waiting for the user to allow the host). `finished` comes
        // once the fetch itself has ended, whichever way. The answer's body is read to its end,
        // so that its connection is free for the next request.
        _request (path, boundMs) {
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
            const finished = this._fetch(path, controller.signal)
                .then(response => response.text().then(body => {
                    if (settled) return;
                    if (!response.ok) {
                        settle(this._noteFailure(problemRefused(response.status)));
                        return;
                    }
                    this._reachable = true;
                    this._connectionProblem = '';
                    settle({ok: true, timedOut: false, body});
                }))
                .catch(error => {
                    if (!settled) {
                        settle(this._noteFailure(failureProblem(error)));
                    } else if (!controller.signal.aborted || error.name !== 'AbortError') {
                        // Late, but still news: the user refused the host after the bound.
                        this._noteFailure(failureProblem(error));
                    }
                });
            return {done, finished};
        }

        _noteFailure (problem) {
            this._reachable = false;
            this._connectionProblem = problem;
            return {ok: false, timedOut: false};
        }

        _command (block, args) {
            return new Promise(resolve => {
                this._queue.push({block, args, resolve});
                this._startCommands();
                this._wakePoller();
            });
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
                this._nextJobId =
                    this._nextJobId >= LAST_JOB_ID ? FIRST_JOB_ID : this._nextJobId + 1;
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
                this._blockProblem = problem;
                this._commandsInFlight--;
                item.resolve();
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
                    end(block.waits ?
                        'The robot did not finish "' + describe(block, item.args) + '" within ' +
                            Math.round(boundMs / 1000) + ' seconds.' :
                        'Norvane did not answer "' + describe(block, item.args) + '" within ' +
                            Math.round(boundMs / 1000) + ' seconds.');
                } else {
                    // What went wrong is Norvane's, and the problem says so while it lasts.
                    end('');
                }
            });
        }

        // The green flag and the stop sign: the robot stops at once, whatever waits. Commands of
        // the scripts that were stopped must not reach the robot after it, and those of the
        // scripts that start now must not reach it before.
        _resetAll () {
            for (const item of this._queue.splice(0)) item.resolve();
            this._blockProblem = '';
            // One still on its way does all that a second would.
            if (this._resetInFlight) return;
            this._resetInFlight = true;
            this._request('/reset_all', PLAIN_BOUND_MS).done.then(() => {
                this._resetInFlight = false;
                this._startCommands();
            });
            this._wakePoller();
        }

        _pollsBusy () {
            const vm = Scratch.vm;
            const running = Boolean(vm && vm.runtime && vm.runtime.threads &&
                                    vm.runtime.threads.length > 0);
            return running || this._commandsInFlight > 0 || this._queue.length > 0 ||
                Date.now() - this._lastSensorRead < SENSOR_READ_KEEPS_POLLS_BUSY_MS;
        }

        _schedulePoll (delay) {
            this._pollTimerDelay = delay;
            this._pollTimer = setTimeout(() => {
                this._pollTimer = null;
                this._poll();
            }, delay);
        }

        // Something wants fresh values now: an idle wait is cut short. A back-off is kept, and
        // a poll on its way is never joined by a second.
        _wakePoller () {
            if (this._pollTimer === null || this._pollTimerDelay !== POLL_IDLE_MS) return;
            clearTimeout(this._pollTimer);
            this._schedulePoll(POLL_BUSY_MS);
        }

        _poll () {
            const request = this._request('/poll', POLL_BOUND_MS);
            // The next poll waits for this one's fetch to end, also after its bound: never two
            // on their way, and never a second permission prompt behind the first.
            Promise.all([request.done, request.finished]).then(results => {
                const result = results[0];
                if (result.ok) {
                    this._takePoll(parsePoll(result.body));
                    this._failedPolls = 0;
                    this._schedulePoll(this._pollsBusy() ? POLL_BUSY_MS : POLL_IDLE_MS);
                    return;
                }
                if (result.timedOut) this._noteFailure(PROBLEM_NOT_ANSWERING);
                this._pollAnswered = false;
                this._failedPolls++;
                this._schedulePoll(Math.min(
                    POLL_RETRY_FIRST_MS * Math.pow(2, this._failedPolls - 1), POLL_RETRY_MAX_MS));
            });
        }

        _takePoll (poll) {
            this._values = poll.values;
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

    Scratch.extensions.register(new NorvaneExtension());
})(Scratch);
