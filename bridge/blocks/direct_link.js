// The robot on a stream of the extension's own: the browser's serial port over Bluetooth (in the
// tests, a TCP connection to the virtual buggy). It drives the robot as Norvane does, so that
// every block means what it means through Norvane: the version is asked first, and nothing else
// is written before it has come (a robot that does not answer it within its wait is not
// connected, and its stream is let go); each motion waits for its own
// acknowledgement (the robot acknowledges in the order of writing), then for a fresh frame; the
// stop sign stops the motors, and so does a silence of everything that asks while they may run;
// every write and wait is bounded; and when the stream ends, every waiting block ends at once.
// Time is the clock's it is given, so that its tests can step it.

// Norvane's own bounds (robot_bounds.py reads them from its sources), in milliseconds.
const DIRECT_BOUNDS = CATALOGUE.bounds;

// Why a block ended without doing its work ('' when it did it).
const LINK_NOT_CONNECTED = 'notConnected';
const LINK_LOST = 'lost';
const LINK_SILENT = 'silent';
const LINK_NOT_ACKNOWLEDGED = 'notAcknowledged';

class DirectLink {
    // `robot`: the catalogue's facts about the robot's stream; `stopPacket`: SetMotors 0 0;
    // `clock`: now(), setTimeout and clearTimeout.
    constructor ({robot, stopPacket, clock, bounds = DIRECT_BOUNDS}) {
        this._robot = robot;
        this._stop = stopPacket;
        this._clock = clock;
        this._bounds = bounds;
        this._session = null;
        // What the robot has said on this stream: its version (0 until it does), and the slots
        // of its last frame and when that came.
        this.version = 0;
        this.slots = null;
        this.frameAt = null;
        // The robot's bytes that were no message, over the link's life, as Norvane counts them.
        this.droppedBytes = 0;
        this.silenceStops = 0;
        // Told why (LINK_LOST, LINK_SILENT) when the stream has ended by itself or the robot did
        // not answer (not by detach), once the stream's locks are released, so that its owner
        // can close it.
        this.onLost = null;
        this._lastAskedAt = clock.now();
        this._silenceWatched = false;
        this._silenceTimer = null;
        this._motorsSetRunning = false;
    }

    get attached () {
        return this._session !== null;
    }

    // The version is settled: blocks go to the robot as they come.
    get ready () {
        return this._session !== null && this._session.ready;
    }

    // `stream` has just opened: its readable and writable streams carry the robot's bytes.
    attach (stream) {
        if (this._session) this._close(this._session, LINK_LOST, false);
        const session = {
            reader: stream.readable.getReader(),
            writer: stream.writable.getWriter(),
            messages: new RobotStreamReader(this._robot),
            ready: false,
            versionTimer: null,
            stopOwed: false,
            // Blocks that came before the version was settled, in their order.
            held: [],
            // Nothing but the stop has gone since the last stop sign.
            stopped: false,
            // Motions written and not yet acknowledged, in the order of writing.
            inFlight: [],
            // Motions whose moves are done, waiting for a fresh frame.
            frameWaits: new Set(),
            // Every block that has not ended.
            waits: new Set()
        };
        this._session = session;
        this.version = 0;
        this.slots = null;
        this.frameAt = null;
        this._motorsSetRunning = false;
        session.messages.awaitingVersion = true;
        this._write(session, this._robot.versionRequest);
        session.versionTimer = this._clock.setTimeout(() => this._settle(session, null),
            this._bounds.versionMs);
        this._read(session);
    }

    // The user lets the robot go: the motors stop first when they may run, then the stream's
    // locks are released, and what waits ends. The owner closes the stream after.
    detach () {
        const session = this._session;
        if (!session) return Promise.resolve();
        const stopping = session.ready && this._motorsMayRun(session) ?
            this._write(session, this._stop) : Promise.resolve(true);
        return stopping.then(() => this._close(session, '', false));
    }

    // The stream is known to have gone (the browser says that the device has disconnected):
    // what waits ends now, not when a read fails.
    lose () {
        if (this._session) this._close(this._session, LINK_LOST, true);
    }

    // A command block, as robotCommand makes it. Resolves with '' once the block is done,
    // or with why it ended without its work done (LINK_NOT_CONNECTED, LINK_LOST, LINK_SILENT,
    // LINK_NOT_ACKNOWLEDGED).
    send (command) {
        const session = this._session;
        if (!session) return Promise.resolve(LINK_NOT_CONNECTED);
        return new Promise(resolve => {
            const wait = {resolve, timer: null};
            session.waits.add(wait);
            if (session.ready) {
                this._dispatch(session, command, wait);
            } else {
                session.held.push({command, wait});
            }
        });
    }

    // The stop sign: the motors stop at once (once the version is settled, when it is not yet),
    // and every waiting block ends; those held for the version are dropped.
    stopEverything () {
        this._motorsSetRunning = false;
        const session = this._session;
        if (!session) return;
        // The green flag stops everything before it starts the scripts: a second stop with no
        // command since the last has nothing to stop, and Norvane's robot gets one too.
        if (session.ready) {
            if (!session.stopped) this._write(session, this._stop);
        } else {
            session.stopOwed = true;
        }
        session.stopped = true;
        session.held = [];
        session.inFlight = [];
        session.frameWaits.clear();
        for (const wait of Array.from(session.waits)) this._finish(session, wait, '');
        this._watchSilence();
    }

    // Something has asked about the robot: a block, a reporter, the poller.
    editorAsked () {
        this._lastAskedAt = this._clock.now();
        this._silenceWatched = true;
        this._watchSilence();
    }

    // The poller's ask for fresh values; none while a move is outstanding, whose frame would
    // show nothing that lasts (and a robot that does one thing at a time would send it only
    // after the move). Whether it was asked.
    requestFrame () {
        const session = this._session;
        if (!session || !session.ready || session.inFlight.length > 0) return false;
        this._write(session, this._robot.sensorRequest);
        return true;
    }

    get movesOutstanding () {
        return this._session !== null && this._session.inFlight.length > 0;
    }

    _dispatch (session, command, wait) {
        const packet = command.packet;
        session.stopped = false;
        switch (command.role) {
        case 'motion': {
            const motion = {wait};
            session.inFlight.push(motion);
            wait.timer = this._clock.setTimeout(() => this._giveUp(session, motion),
                this._bounds.acknowledgementMs);
            this._write(session, packet);
            break;
        }
        case 'note':
            this._write(session, packet);
            wait.timer = this._clock.setTimeout(() => this._finish(session, wait, ''),
                command.lengthMs);
            break;
        case 'wheels':
            this._motorsSetRunning = packet.some((byte, i) => byte !== this._stop[i]);
            // falls through: done once written
        default:
            this._write(session, packet).then(written => {
                if (written) this._finish(session, wait, '');
            });
        }
        this._watchSilence();
    }

    _finish (session, wait, why) {
        if (!session.waits.delete(wait)) return;
        this._clock.clearTimeout(wait.timer);
        wait.resolve(why);
    }

    // The version has come, or its wait has ended without it: whatever is at the other end (the
    // robot switched off, another program on it) would leave every block waiting for an
    // acknowledgement that never comes, so it is not taken for a robot.
    _settle (session, version) {
        if (session.ready || this._session !== session) return;
        this._clock.clearTimeout(session.versionTimer);
        if (version === null) {
            this._close(session, LINK_SILENT, true);
            return;
        }
        session.messages.awaitingVersion = false;
        session.ready = true;
        this.version = version;
        if (session.stopOwed) this._write(session, this._stop);
        session.stopOwed = false;
        for (const {command, wait} of session.held.splice(0)) {
            this._dispatch(session, command, wait);
        }
        this._watchSilence();
    }

    // Each acknowledgement ends the oldest motion still out. One that belongs to none (a motion
    // given up or stopped) is dropped.
    _acknowledged (session) {
        const motion = session.inFlight.shift();
        if (!motion) return;
        this._clock.clearTimeout(motion.wait.timer);
        this._watchSilence();
        // A later move is under way: a frame now would show nothing that lasts.
        if (session.inFlight.length > 0) {
            this._finish(session, motion.wait, '');
            return;
        }
        // One frame, asked for once, shows where the moves done now left the robot.
        if (session.frameWaits.size === 0) this._write(session, this._robot.sensorRequest);
        session.frameWaits.add(motion.wait);
        motion.wait.timer = this._clock.setTimeout(() => {
            session.frameWaits.delete(motion.wait);
            this._finish(session, motion.wait, '');
        }, this._bounds.freshFrameMs);
    }

    // The oldest motion's bound has passed: its acknowledgement is taken as lost, and that
    // motion alone is given up.
    _giveUp (session, motion) {
        const at = session.inFlight.indexOf(motion);
        if (at < 0) return;
        session.inFlight.splice(at, 1);
        this._finish(session, motion.wait, LINK_NOT_ACKNOWLEDGED);
        this._watchSilence();
    }

    _frame (session, bytes) {
        this.slots = decodeFrame(bytes);
        this.frameAt = this._clock.now();
        for (const wait of Array.from(session.frameWaits)) this._finish(session, wait, '');
        session.frameWaits.clear();
    }

    _take (session, message) {
        switch (message.kind) {
        case 'version':
            this._settle(session, message.version);
            break;
        case 'acknowledgement':
            this._acknowledged(session);
            break;
        case 'frame':
            this._frame(session, message.bytes);
            break;
        case 'dropped':
            this.droppedBytes += message.length;
            break;
        }
    }

    async _read (session) {
        for (;;) {
            let chunk;
            try {
                chunk = await session.reader.read();
            } catch (error) {
                chunk = {done: true};
            }
            if (this._session !== session) return;
            if (chunk.done) {
                this._close(session, LINK_LOST, true);
                return;
            }
            const now = this._clock.now();
            for (const message of session.messages.take(chunk.value, now)) {
                this._take(session, message);
                if (this._session !== session) return;
            }
        }
    }

    // Resolves with whether the stream took `bytes` within its bound; a stream that fails or
    // takes too long has gone, and the link with it.
    _write (session, bytes) {
        if (this._session !== session) return Promise.resolve(false);
        let written;
        try {
            written = session.writer.write(Uint8Array.from(bytes));
        } catch (error) {
            written = Promise.reject(error);
        }
        return new Promise(resolve => {
            const timer = this._clock.setTimeout(() => {
                resolve(false);
                this._close(session, LINK_LOST, true);
            }, this._bounds.writeMs);
            written.then(() => {
                this._clock.clearTimeout(timer);
                resolve(true);
            }, () => {
                this._clock.clearTimeout(timer);
                resolve(false);
                this._close(session, LINK_LOST, true);
            });
        });
    }

    // The stream has ended, or is let go: every block that waits ends with `why`, and the
    // stream's locks are released, so that its owner can close it: resolves once they are.
    _close (session, why, tellOwner) {
        if (this._session !== session) return Promise.resolve();
        this._session = null;
        this._motorsSetRunning = false;
        this._clock.clearTimeout(session.versionTimer);
        session.held = [];
        session.inFlight = [];
        session.frameWaits.clear();
        for (const wait of Array.from(session.waits)) this._finish(session, wait, why);
        this._watchSilence();
        // Neither waits for the stream: a write the stream never takes would hold an abort for
        // good. Once unlocked, the stream can be closed whatever it still does.
        const ignore = () => {};
        session.reader.cancel().catch(ignore);
        session.writer.abort().catch(ignore);
        for (const owner of [session.reader, session.writer]) {
            try {
                owner.releaseLock();
            } catch (error) {
                // Released already.
            }
        }
        // Before the blocks that ended go on: what they read of the link is its news already.
        if (tellOwner && this.onLost) this.onLost(why);
        return Promise.resolve();
    }

    _motorsMayRun (session) {
        return this._motorsSetRunning || session.inFlight.length > 0;
    }

    // While the motors may run, the robot is stopped once nothing has asked anything for the
    // silence bound: the page that drove it has stalled or lost its project, and nobody is left
    // to stop it. Once only, until something asks again.
    _watchSilence () {
        this._clock.clearTimeout(this._silenceTimer);
        this._silenceTimer = null;
        const session = this._session;
        if (!this._silenceWatched || !session || !session.ready || !this._motorsMayRun(session)) {
            return;
        }
        const left = this._lastAskedAt + this._bounds.silenceMs - this._clock.now();
        this._silenceTimer = this._clock.setTimeout(() => {
            this._silenceTimer = null;
            this._silenceWatched = false;
            this._motorsSetRunning = false;
            this.silenceStops++;
            this._write(session, this._stop);
        }, Math.max(0, left));
    }
}
