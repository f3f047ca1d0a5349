'use strict';

// The extension's own link to the robot (bridge/blocks/direct_link.js), which it drives the
// robot with over Bluetooth in the browser, against the virtual buggy: norvane-sim over TCP,
// answering one command at a time in the order they came (--in-order), as the robot's firmware
// does, through the stand-in for the browser's serial port. Whether it means what Norvane means:
// the version first, each motion at its own acknowledgement and then a fresh frame, the sensor
// values, the stop sign, the silence stop, a stray byte and the robot gone mid-move. The link's
// timers run on the test's clock, so that a bound passes when the test lets it.
//
// Run by ctest (node --test), which names the programs: see support/programs.js.

const assert = require('node:assert/strict');
const {test} = require('node:test');

const {Sim} = require('./support/programs');
const {boundedWait, until, TestClock} = require('./support/extension_host');
const {builtCatalogue, loadBlocks} = require('./support/blocks');
const {makeSerialStandIn, tcpTransport} = require('./support/serial_stand_in');

const TEST_BOUND = {timeout: 60000};
const MS = 1000000n;
const CATALOGUE = builtCatalogue();
const BLOCKS = new Map(CATALOGUE.commands.map(block => [block.opcode, block]));
const {DirectLink, robotCommand, decodeFrame, DIRECT_BOUNDS} = loadBlocks(
    ['robot_packets.js', 'robot_stream.js', 'direct_link.js'],
    ['DirectLink', 'robotCommand', 'decodeFrame', 'DIRECT_BOUNDS'],
    {Cast: {toNumber: value => Number(value) || 0, toString: String}});
const STOP = '00 05 00 00 00 00';

function hex (bytes) {
    return Array.from(bytes, byte => byte.toString(16).padStart(2, '0').toUpperCase()).join(' ');
}

// The command of block `opcode` with `args`, as the extension hands it to the link.
function command (opcode, args = {}) {
    return robotCommand(BLOCKS.get(opcode), args);
}

// The virtual buggy (with `flags` beside --in-order) and a link to it through the stand-in's
// port, stopped with the test. `frames` collects every byte the robot sent, as it came.
async function linkToBuggy (t, flags = []) {
    const sim = await Sim.start(['--in-order', ...flags]);
    t.after(() => sim.stop());
    const transport = tcpTransport(sim.port);
    const serial = makeSerialStandIn(transport);
    const port = serial.port;
    await port.open({baudRate: 115200});
    const clock = new TestClock();
    t.after(() => clock.stop());
    const link = new DirectLink({
        robot: CATALOGUE.robot,
        stopPacket: command('setMotors', {LEFT: 0, RIGHT: 0}).packet,
        clock: {now: () => clock.now, setTimeout: clock.setTimeout,
            clearTimeout: clock.clearTimeout}
    });
    let lost = 0;
    link.onLost = () => lost++;
    const received = [];
    const originalRead = port.readable;
    // Every chunk the link reads, seen on its way.
    const seen = originalRead.pipeThrough(new TransformStream({
        transform (chunk, controller) {
            received.push(...chunk);
            controller.enqueue(chunk);
        }
    }));
    link.attach({readable: seen, writable: port.writable});
    t.after(() => link.detach());
    return {sim, link, clock, port, transport, received, lost: () => lost};
}

// The timers of the link's clock with this delay that have not fired.
function pendingWith (clock, delay) {
    return clock.pending().filter(timer => timer.delay === delay);
}

// Until the link has settled the version.
async function untilReady (sim, link) {
    await sim.waitForLine(/ received 00 1a$/);
    await until(() => link.ready, 'the version\'s coming');
}

test('the version goes first, and nothing else before it; a robot that never answers is let go',
    TEST_BOUND, async t => {
        for (const answers of [true, false]) {
            const label = answers ? 'a robot that answers' : 'a robot that never answers';
            const {sim, link, clock, lost} = await linkToBuggy(t, answers ? [] : ['--no-version']);
            // Held for the version, then dropped by the stop sign, as Norvane drops them.
            const leds = link.send(command('setLeds', {VALUE: 5}));
            link.stopEverything();
            assert.equal(await leds, '', label);
            const motors = link.send(command('setMotors', {LEFT: 20, RIGHT: 20}));
            const {index} = await sim.waitForLine(/ received 00 1a$/);
            if (answers) {
                assert.equal(await motors, '', label);
                assert.equal(link.version, 3, label);
                await sim.waitForLine(/ received 00 05 14 00 14 00$/);
                // The stop sign goes first, and what came after it follows it.
                assert.deepEqual(sim.commandPackets(0), [STOP, '00 05 14 00 14 00'], label);
                await link.detach();
                continue;
            }
            const [wait] = pendingWith(clock, DIRECT_BOUNDS.versionMs);
            assert.ok(wait, `${label}: the version has no wait`);
            clock.fire(wait);
            // Whatever answers the stream without answering the version is not taken for the
            // robot: what waited ends, nothing goes out, the owner is told.
            assert.equal(await motors, 'silent', label);
            assert.equal(link.attached, false, label);
            assert.equal(lost(), 1, label);
            assert.equal(await link.send(command('setLeds', {VALUE: 1})), 'notConnected', label);
            assert.deepEqual(sim.commandPackets(index + 1), [], label);
        }
    });

test('each motion ends at its own acknowledgement, the last after a fresh frame', TEST_BOUND,
    async t => {
        const {sim, link, received} = await linkToBuggy(t);
        await untilReady(sim, link);
        const from = sim.lines.length;
        const ended = [];
        const moves = [2, 3].map((cm, i) => link.send(command('forwards', {MM: cm}))
            .then(why => {
                ended[i] = {why, at: process.hrtime.bigint(), frameAt: link.frameAt,
                    frames: link.slots};
            }));
        assert.equal(link.movesOutstanding, true);
        // Nothing asks for a frame while a move is out.
        assert.equal(link.requestFrame(), false);
        await Promise.all(moves);
        assert.equal(link.movesOutstanding, false);
        // The buggy's trace comes on a pipe of its own, which may be read after its bytes.
        const secondAck = await sim.waitForLine(/ acknowledging$/,
            {from: (await sim.waitForLine(/ acknowledging$/, {from})).index + 1});
        await sim.waitForLine(/ received 00 1c$/, {from: secondAck.index});
        const events = sim.events(from);
        const acks = events.filter(event => event.kind === 'acknowledging');
        assert.equal(acks.length, 2);
        assert.deepEqual(ended.map(end => end.why), ['', '']);
        assert.ok(ended[0].at > acks[0].time && ended[0].at < acks[1].time,
            'the first move did not end at its own acknowledgement');
        assert.ok(ended[1].at > acks[1].time);
        // One frame was asked for after the last acknowledgement, and the move ended with it.
        const requests = events.filter(event => event.packet === '00 1C');
        assert.equal(requests.length, 1, 'frames asked for');
        assert.ok(requests[0].index > acks[1].index);
        assert.notEqual(ended[1].frames, null, 'the last move ended before its fresh frame');
        // The frame's values, as the robot sent them.
        const last = received.lastIndexOf(0xA5);
        assert.equal(received.length - last, 32, 'the last thing the robot sent is a frame');
        assert.deepEqual(Array.from(link.slots),
            Array.from(decodeFrame(Uint8Array.from(received.slice(last)))));
        assert.equal(link.slots[16] > 900 && link.slots[16] < 1100, true,
            `the buggy stands upright: axis 2 reads ${link.slots[16]}`);

        // A frame asked for while nothing moves comes in and is stored.
        const framesBefore = received.length;
        const asked = sim.lines.length;
        assert.equal(link.requestFrame(), true);
        await sim.waitForLine(/ received 00 1c$/, {from: asked});
        await until(() => received.length >= framesBefore + 32, 'the frame\'s coming');
        assert.equal(received.length, framesBefore + 32);
        assert.deepEqual(Array.from(link.slots),
            Array.from(decodeFrame(Uint8Array.from(received.slice(framesBefore)))));
    });

test('a motion whose acknowledgement never comes ends at its bound and says so', TEST_BOUND,
    async t => {
        const {sim, link, clock} = await linkToBuggy(t, ['--no-ack']);
        await untilReady(sim, link);
        const move = link.send(command('forwards', {MM: 1}));
        await sim.nextCommandPacket(0);
        const [bound] = pendingWith(clock, DIRECT_BOUNDS.acknowledgementMs);
        assert.ok(bound, 'the move has no bound');
        clock.fire(bound);
        assert.equal(await move, 'notAcknowledged');
        assert.equal(link.movesOutstanding, false);
    });

test('the stop sign stops the motors and ends what waits', TEST_BOUND, async t => {
    const {sim, link} = await linkToBuggy(t, ['--no-ack']);
    await untilReady(sim, link);
    await link.send(command('setMotors', {LEFT: 50, RIGHT: 50}));
    const move = link.send(command('forwards', {MM: 1}));
    const note = link.send(command('playNote', {HZ: 440, MS: 60000}));
    await sim.waitForLine(/ received 00 1d b8 01 60 ea$/);
    link.stopEverything();
    assert.deepEqual([await move, await note], ['', '']);
    await sim.waitForLine(new RegExp(` received ${STOP.toLowerCase()}$`));
    assert.deepEqual(sim.commandPackets(0),
        ['00 05 32 00 32 00', '00 09 01 00', '00 1D B8 01 60 EA', STOP]);
});

test('the motors stop when nothing has asked for 3 s while they may run', TEST_BOUND,
    async t => {
        const {sim, link, clock} = await linkToBuggy(t);
        await untilReady(sim, link);
        link.editorAsked();
        assert.deepEqual(pendingWith(clock, DIRECT_BOUNDS.silenceMs), [],
            'a silence stop is due while the motors stand');
        await link.send(command('setMotors', {LEFT: 30, RIGHT: 30}));
        // Something asks 2 s later: the stop is due 3 s after that.
        clock.advance(2000);
        link.editorAsked();
        const [silence] = clock.pending().filter(timer => timer.delay === 3000);
        assert.ok(silence, 'no silence stop is due');
        assert.equal(silence.due, clock.now + 3000);
        clock.fire(silence);
        const stopped = await sim.waitForLine(new RegExp(` received ${STOP.toLowerCase()}$`));
        assert.equal(link.silenceStops, 1);
        // Once: the motors are taken as stopped until something sets them again.
        link.editorAsked();
        assert.deepEqual(pendingWith(clock, DIRECT_BOUNDS.silenceMs), []);
        await link.send(command('setMotors', {LEFT: 0, RIGHT: 0}));
        assert.deepEqual(pendingWith(clock, DIRECT_BOUNDS.silenceMs), [],
            'a silence stop is due after the motors were stopped');
        await sim.waitForLine(new RegExp(` received ${STOP.toLowerCase()}$`),
            {from: stopped.index + 1});
        assert.deepEqual(sim.commandPackets(0), ['00 05 1E 00 1E 00', STOP, STOP]);
    });

test('a stray byte costs only itself', TEST_BOUND, async t => {
    const {sim, link, transport} = await linkToBuggy(t, ['--ack-delay', '100']);
    await untilReady(sim, link);
    // Glued in front of the acknowledgement, in the same read.
    transport.strayBytes = [0x55];
    const started = process.hrtime.bigint();
    assert.equal(await link.send(command('forwards', {MM: 1})), '');
    assert.ok(process.hrtime.bigint() - started < 5000n * MS, 'the move waited for its bound');
    // And one in a read of its own, between messages.
    transport.connections[0].inject([0xFE]);
    assert.equal(await link.send(command('turnLeft', {DEGREES: 5})), '');
    assert.equal(link.droppedBytes, 2);
});

test('a robot gone mid-move ends every waiting block at once', TEST_BOUND, async t => {
    for (const how of ['out of range', 'switched off']) {
        const {sim, link, port, lost} = await linkToBuggy(t, ['--no-ack']);
        await untilReady(sim, link);
        const waiting = [link.send(command('forwards', {MM: 1})),
            link.send(command('backwards', {MM: 1})),
            link.send(command('playNote', {HZ: 262, MS: 30000}))];
        await sim.waitForLine(/ received 00 1d /);
        const gone = process.hrtime.bigint();
        if (how === 'out of range') {
            port.outOfRange();
        } else {
            await sim.stop();
        }
        assert.deepEqual(await boundedWait(Promise.all(waiting), 'the blocks\' end'),
            ['lost', 'lost', 'lost'], how);
        assert.ok(process.hrtime.bigint() - gone < 1000n * MS, `${how}: the blocks ended late`);
        await until(() => lost() > 0, `${how}: telling the owner`);
        assert.equal(lost(), 1, how);
        assert.equal(link.attached, false, how);
        assert.equal(await link.send(command('setLeds', {VALUE: 1})), 'notConnected', how);
    }
});

test('a stream that does not take a write within 1 s has gone', TEST_BOUND, async () => {
    const clock = new TestClock();
    const link = new DirectLink({
        robot: CATALOGUE.robot, stopPacket: command('setMotors').packet,
        clock: {now: () => clock.now, setTimeout: clock.setTimeout,
            clearTimeout: clock.clearTimeout}
    });
    let lost = 0;
    link.onLost = () => lost++;
    // A stream whose writes never complete, as a port to a robot that stopped reading.
    link.attach({readable: new ReadableStream({pull: () => new Promise(() => {})}),
        writable: new WritableStream({write: () => new Promise(() => {})})});
    const [write] = pendingWith(clock, DIRECT_BOUNDS.writeMs);
    assert.ok(write, 'the version request has no bound');
    const leds = link.send(command('setLeds', {VALUE: 1}));
    clock.fire(write);
    assert.equal(await leds, 'lost');
    await until(() => lost > 0, 'telling the owner');
    assert.equal(lost, 1);
    clock.stop();
});
