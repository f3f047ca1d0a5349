'use strict';

// The whole extension, loaded as TurboWarp loads it without the sandbox, where the browser has
// serial ports: the stand-in for navigator.serial carries the bytes to and from a virtual buggy
// of its own (norvane-sim --in-order over TCP), as Chrome carries them to the paired robot over
// Bluetooth. Which way the blocks go ("Connect robot", "Disconnect robot", a port chosen on an
// earlier visit), what the reporters say, the stop sign, the robot out of range and back, and the
// chooser closed without a robot.
//
// Run by ctest (node --test), which names the programs: see support/programs.js.

const assert = require('node:assert/strict');
const path = require('node:path');
const {test} = require('node:test');

const {Sim, Norvane, extensionSource, builtExtension, unusedPort} =
    require('./support/programs');
const {until, loadExtension} = require('./support/extension_host');
const {makeSerialStandIn, tcpTransport} = require('./support/serial_stand_in');
const {scratchVmModules} = require('./support/must_run');
const {commandVectors} = require('./support/command_vectors');
const {builtCatalogue} = require('./support/blocks');

const Cast = require(path.join(scratchVmModules('scratch3_extension'), 'scratch-vm', 'src', 'util',
    'cast.js'));

const TEST_BOUND = {timeout: 60000};
const SERIAL_PORT_PROFILE = '00001101-0000-1000-8000-00805f9b34fb';
const STOP = '00 05 00 00 00 00';
const IN_BROWSER = 'over Bluetooth in this browser';
const OUT_OF_REACH = 'The robot is out of reach of Bluetooth in this browser: out of range or ' +
    'switched off. Bring it near and switch it on; the blocks find it again by themselves.';
const POLL_IDLE_MS = 500;
const REOPEN_MS = 3000;

// The robot the browser reaches over Bluetooth (its own virtual buggy, with `flags`), the
// stand-in for the browser's serial ports that reaches it, and the extension loaded with them;
// all stopped with the test.
async function browserWithRobot (t, {flags = [], source = null, before = null} = {}) {
    const sim = await Sim.start(['--in-order', ...flags]);
    t.after(() => sim.stop());
    const transport = tcpTransport(sim.port);
    const serial = makeSerialStandIn(transport);
    if (before) before(serial);
    // Without a source of its own, the extension finds no Norvane.
    const norvanePort = await unusedPort();
    const loaded = loadExtension(source || builtExtension(norvanePort), {Cast, serial});
    t.after(() => loaded.close());
    return {sim, transport, serial, loaded, extension: loaded.extension, norvanePort};
}

// Presses "Connect robot", as the editor calls the button's function within the user's click,
// and waits until the robot has answered the version.
async function connect ({extension, sim}) {
    const from = sim.lines.length;
    extension.connectRobot();
    await sim.waitForLine(/ received 00 1a$/, {from});
    await until(() => extension.robotConnected(), 'the robot\'s answer');
}

// The poller's timers of this way and Norvane's, shorter than any block's bound.
function tickTimers (clock) {
    return clock.pending().filter(timer => timer.delay === 50 || timer.delay === POLL_IDLE_MS);
}

test('"Connect robot" opens the chooser, and from then on the blocks go over Bluetooth',
    TEST_BOUND, async t => {
        // Norvane answers too, with a robot of its own: the blocks go through it until the user
        // connects the robot in the browser.
        const norvaneRobot = await Sim.start();
        t.after(() => norvaneRobot.stop());
        const norvane = await Norvane.start({robotPort: norvaneRobot.port});
        t.after(() => norvane.stop());
        const browser = await browserWithRobot(t, {source: await extensionSource(norvane)});
        const {sim, serial, loaded, extension, transport} = browser;
        await loaded.clock.timerSet(timer => timer.delay === 0, 0, 'the first poll');
        await loaded.pollOnce();
        assert.equal(extension.robotLink(), 'through Norvane');
        assert.equal(extension.robotConnected(), true);

        await connect(browser);
        assert.deepEqual(serial.requests, [{filters: [{bluetoothServiceClassId:
            SERIAL_PORT_PROFILE}], allowedBluetoothServiceClassIds: [SERIAL_PORT_PROFILE]}]);
        assert.equal(extension.robotLink(), IN_BROWSER);
        assert.equal(extension.problem(), '');
        assert.equal(extension.apiVersion(), 3);
        // Norvane is asked nothing more.
        await until(() => loaded.requests.inFlight.poll === 0, 'the end of the last poll');
        const asked = loaded.requests.all.length;

        const from = sim.lines.length;
        await extension.forwards({MM: 2});
        assert.equal((await sim.nextCommandPacket(from)).packet, '00 09 02 00');
        assert.deepEqual(norvaneRobot.commandPackets(0), [], 'Norvane\'s robot moved');

        // The poller of this way asks for frames; the reporters read the last.
        const {received} = transport.connections[0];
        const before = received.length;
        const [tick] = tickTimers(loaded.clock);
        loaded.clock.fire(tick);
        await until(() => received.length >= before + 32, 'a frame');
        await until(() => extension.sensor({SENSOR: 'ReadAxis/2'}) !== 0, 'the frame\'s values');
        const frame = Buffer.from(received.slice(-32));
        assert.equal(frame[0], 0xA5);
        assert.equal(extension.sensor({SENSOR: 'light'}), frame.readInt16LE(22));
        assert.equal(extension.sensor({SENSOR: 'accelerometer axis 2'}), frame.readInt16LE(30));
        assert.equal(extension.switchPressed({SWITCH: 1}), (frame[1] & 2) !== 0);
        assert.equal(loaded.requests.all.length, asked, 'requests went to Norvane');
    });

// The robot gets what it gets through Norvane: the shared table's packet for every block.
test('every block over Bluetooth writes the packet it makes Norvane write', TEST_BOUND,
    async t => {
        const browser = await browserWithRobot(t, {flags: ['--ack-delay', '0']});
        const {sim, loaded, extension} = browser;
        await connect(browser);
        const sent = new Set();
        for (const vector of commandVectors()) {
            if (vector.opcode === null) continue;
            const label = `${vector.label}: ${vector.opcode} ${JSON.stringify(vector.args)}`;
            const from = sim.lines.length;
            const afterId = loaded.clock.lastId;
            const block = extension[vector.opcode](vector.args);
            if (vector.opcode === 'playNote') {
                // It sounds for its length on the test's clock.
                const length = Number(vector.args.MS);
                loaded.clock.fire(await loaded.clock.timerSet(timer => timer.delay === length,
                    afterId, `${label}: its length`));
            }
            await block;
            assert.equal(extension.problem(), '', label);
            assert.equal((await sim.nextCommandPacket(from)).packet, vector.packet, label);
            sent.add(vector.opcode);
        }
        const commands = builtCatalogue().commands.map(block => block.opcode);
        assert.deepEqual(commands.filter(opcode => !sent.has(opcode)), [],
            'blocks that no row sends');
    });

test('the stop sign stops the robot; the green flag stops it once', TEST_BOUND, async t => {
    const browser = await browserWithRobot(t, {flags: ['--no-ack']});
    const {sim, loaded, extension} = browser;
    await connect(browser);
    await extension.setMotors({LEFT: 40, RIGHT: 40});
    const move = extension.forwards({MM: 1});
    await sim.waitForLine(/ received 00 09 01 00$/);
    loaded.runtime.emit('PROJECT_STOP_ALL');
    await move;
    assert.equal(extension.problem(), '');
    let stop = await sim.waitForLine(new RegExp(` received ${STOP.toLowerCase()}$`));
    await extension.setLeds({VALUE: 1});
    loaded.runtime.emit('PROJECT_STOP_ALL');
    loaded.runtime.emit('PROJECT_START');
    await extension.setLeds({VALUE: 2});
    await sim.waitForLine(/ received 00 00 02$/, {from: stop.index});
    assert.deepEqual(sim.commandPackets(0),
        ['00 05 28 00 28 00', '00 09 01 00', STOP, '00 00 01', STOP, '00 00 02']);
});

test('a robot out of range ends what waits, says so, and is reached again when it is back',
    TEST_BOUND, async t => {
        const browser = await browserWithRobot(t, {flags: ['--no-ack']});
        const {sim, serial, loaded, extension} = browser;
        await connect(browser);
        const move = extension.forwards({MM: 1});
        await sim.waitForLine(/ received 00 09 01 00$/);
        const away = loaded.clock.lastId;
        serial.port.outOfRange();
        await move;
        assert.equal(extension.robotConnected(), false);
        assert.equal(extension.problem(), OUT_OF_REACH);
        assert.equal(extension.robotLink(), IN_BROWSER);
        // A block while the robot is away ends at once; Norvane is not asked instead.
        const asked = loaded.requests.all.length;
        await extension.setLeds({VALUE: 3});
        assert.equal(loaded.requests.all.length, asked);

        // It is tried again every 3 s while away; a try while it is still away fails.
        const first = await loaded.clock.timerSet(timer => timer.delay === REOPEN_MS, away,
            'the next try');
        loaded.clock.fire(first);
        const second = await loaded.clock.timerSet(timer => timer.delay === REOPEN_MS, first.id,
            'the try after');
        assert.equal(serial.port.opened, 1);
        assert.equal(extension.problem(), OUT_OF_REACH);
        serial.port.backInRange();
        const from = sim.lines.length;
        loaded.clock.fire(second);
        await sim.waitForLine(/ received 00 1a$/, {from});
        await until(() => extension.robotConnected(), 'the robot\'s answer');
        assert.equal(serial.port.opened, 2);
        assert.equal(extension.problem(), '');
        await extension.setLeds({VALUE: 4});
        await sim.waitForLine(/ received 00 00 04$/, {from});

        // When the browser says the port is connected again, it is opened at once.
        serial.port.outOfRange();
        await until(() => !extension.robotConnected(), 'the robot\'s going');
        serial.port.backInRange();
        const again = sim.lines.length;
        serial.port.dispatchEvent(new Event('connect'));
        await sim.waitForLine(/ received 00 1a$/, {from: again});
        await until(() => extension.robotConnected(), 'the robot\'s answer');
    });

test('a move the robot never acknowledges ends after 30 s and says which', TEST_BOUND,
    async t => {
        const browser = await browserWithRobot(t, {flags: ['--no-ack']});
        const {sim, loaded, extension} = browser;
        await connect(browser);
        const move = extension.turnLeft({DEGREES: 45});
        await sim.waitForLine(/ received 00 0b 2d 00$/);
        const [bound] = loaded.clock.pending().filter(timer => timer.delay === 30000);
        loaded.clock.fire(bound);
        await move;
        assert.equal(extension.problem(),
            'The robot did not acknowledge "turn left 45 degrees" within 30 seconds.');
        assert.equal(extension.robotConnected(), true);
        await extension.setLeds({VALUE: 1});
        assert.equal(extension.problem(), '', 'a block that did its work clears it');
    });

test('a robot that does not answer its version is not connected, says so, and is tried again',
    TEST_BOUND, async t => {
        const browser = await browserWithRobot(t, {flags: ['--no-version']});
        const {sim, serial, loaded, extension} = browser;
        extension.connectRobot();
        await sim.waitForLine(/ received 00 1a$/);
        assert.equal(extension.problem(),
            'Connecting to the robot over Bluetooth in this browser...');
        const leds = extension.setLeds({VALUE: 9});
        const afterId = loaded.clock.lastId;
        const [wait] = loaded.clock.pending().filter(timer => timer.delay === 3000);
        loaded.clock.fire(wait);
        await leds;
        assert.equal(extension.robotConnected(), false);
        assert.equal(extension.problem(), 'The robot does not answer over Bluetooth in this ' +
            'browser. Check that it is switched on and running its Bluetooth program.');
        assert.deepEqual(sim.commandPackets(0), [], 'a block went to what does not answer');
        await until(() => !serial.port.connected, 'the port\'s closing');
        const again = await loaded.clock.timerSet(timer => timer.delay === REOPEN_MS, afterId,
            'the next try');
        const from = sim.lines.length;
        loaded.clock.fire(again);
        await sim.waitForLine(/ received 00 1a$/, {from});
        assert.equal(serial.port.opened, 2);
    });

test('a robot connected on an earlier visit is reached without the chooser or Norvane',
    TEST_BOUND, async t => {
        const browser = await browserWithRobot(t, {before: serial => serial.grantBefore()});
        const {sim, serial, loaded, extension} = browser;
        await sim.waitForLine(/ received 00 1a$/);
        await until(() => extension.robotConnected(), 'the robot\'s answer');
        assert.deepEqual(serial.requests, [], 'the chooser was opened');
        assert.equal(extension.robotLink(), IN_BROWSER);
        assert.deepEqual(loaded.requests.all, [], 'Norvane was asked');
        assert.deepEqual(loaded.clock.pending().filter(timer => timer.delay === 0), []);
    });

test('"Disconnect robot" stops the motors, lets the port go and goes back to Norvane',
    TEST_BOUND, async t => {
        const browser = await browserWithRobot(t);
        const {sim, serial, loaded, extension, norvanePort} = browser;
        await connect(browser);
        await extension.setMotors({LEFT: 30, RIGHT: 30});
        extension.disconnectRobot();
        await sim.waitForLine(new RegExp(` received ${STOP.toLowerCase()}$`));
        await until(() => serial.port.forgotten, 'the port\'s going');
        assert.equal(serial.port.connected, false, 'the port is still open');
        assert.equal(extension.robotLink(), '');
        // Norvane (not running here) is asked at once, and the browser's port no more.
        await loaded.clock.timerSet(timer => timer.delay === 0, 0, 'the next poll');
        await loaded.pollOnce();
        assert.equal(extension.problem(),
            `No answer from Norvane at http://127.0.0.1:${norvanePort}. ` +
            'Start Norvane on this computer. Without Norvane, press "Connect robot" among the ' +
            'robot blocks to drive the robot over Bluetooth in this browser.');
        assert.equal(serial.port.opened, 1);
        assert.deepEqual(tickTimers(loaded.clock), [], 'the browser\'s poller goes on');
    });

test('the chooser closed without a robot says what to do', TEST_BOUND, async t => {
    const browser = await browserWithRobot(t,
        {before: serial => Object.assign(serial, {chooser: 'cancel'})});
    const {serial, extension} = browser;
    extension.connectRobot();
    await until(() => extension.problem() !== '' && serial.requests.length === 1, 'the chooser');
    assert.equal(extension.problem(), 'No robot was chosen. Pair the robot in this computer\'s ' +
        'Bluetooth settings, then press "Connect robot" and choose it.');
    assert.equal(extension.robotLink(), '');
});
