'use strict';

// The Scratch 3 extension in Node.js, loaded as TurboWarp loads it without the sandbox, driving
// the virtual buggy through norvane: the requests its blocks send and what reaches the robot,
// when its blocks end, what its reporters read, how often it polls and what it says when
// something is wrong. A stand-in for Norvane covers what the real one cannot do on cue.
//
// Run by ctest (node --test), which names the programs: see support/programs.js.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {test} = require('node:test');

const {Sim, Norvane, builtExtension, extensionSource, unusedPort} =
    require('./support/programs');
const {boundedWait, loadExtension, SHORTEST_BLOCK_BOUND_MS} = require('./support/extension_host');
const {FakeNorvane} = require('./support/fake_norvane');
const {commandVectors} = require('./support/command_vectors');
const {scratchVmModules} = require('./support/must_run');

// TurboWarp hands extensions the VM's own Cast; scratch-vm's bundle does not export it.
const Cast = require(path.join(scratchVmModules('scratch3_extension'), 'scratch-vm', 'src', 'util',
    'cast.js'));

const MS = 1000000n; // nanoseconds
// No test takes more than a few seconds; one that hangs fails after this, saying so.
const TEST_BOUND = {timeout: 60000};

// What projects are saved with, and what the bridge is sent: opcodes, argument names and menu
// values never change once released, and each block sends the bridge command of its Scratch 2
// twin with the same arguments in the same order.
// [opcode, text, bridge command, waits, [[argument, type, default], ...]]
const COMMAND_BLOCKS = [
    ['forwards', 'forwards [MM] mm', 'Forwards', true, [['MM', 'number', 100]]],
    ['backwards', 'backwards [MM] mm', 'Backwards', true, [['MM', 'number', 100]]],
    ['turnLeft', 'turn left [DEGREES] degrees', 'Left', true, [['DEGREES', 'number', 90]]],
    ['turnRight', 'turn right [DEGREES] degrees', 'Right', true, [['DEGREES', 'number', 90]]],
    ['setMotors', 'set motors left [LEFT] right [RIGHT]', 'SetMotors', false,
        [['LEFT', 'number', 50], ['RIGHT', 'number', 50]]],
    ['setLogoSpeed', 'set logo speed', 'SetLogoSpeed', false, []],
    ['playNote', 'play note [HZ] Hz for [MS] ms', 'PlayNote', true,
        [['HZ', 'number', 262], ['MS', 'number', 500]]],
    ['setLeds', 'set LEDs to [VALUE]', 'LEDWrite', false, [['VALUE', 'number', 0]]],
    ['ledOn', 'turn LED [LED] on', 'LEDOn', false, [['LED', 'number', 0]]],
    ['ledOff', 'turn LED [LED] off', 'LEDOff', false, [['LED', 'number', 0]]],
    ['lcdClear', 'clear LCD [MODE]', 'LCDClear', false, [['MODE', 'number', 0]]],
    ['lcdPrint', 'LCD print at x [X] y [Y] [TEXT]', 'LCDPrint', false,
        [['X', 'number', 0], ['Y', 'number', 0], ['TEXT', 'string', 'Hello Scratch!']]],
    ['lcdNumber', 'LCD number at x [X] y [Y] [NUMBER]', 'LCDNumber', false,
        [['X', 'number', 0], ['Y', 'number', 0], ['NUMBER', 'number', 42]]],
    ['lcdPixel', 'LCD pixel at x [X] y [Y] colour [COLOUR]', 'LCDPixel', false,
        [['X', 'number', 64], ['Y', 'number', 32], ['COLOUR', 'number', 1]]],
    ['lcdLine', 'LCD line from x [X1] y [Y1] to x [X2] y [Y2]', 'LCDLine', false,
        [['X1', 'number', 0], ['Y1', 'number', 0], ['X2', 'number', 127], ['Y2', 'number', 63]]],
    ['lcdRect', 'LCD rectangle from x [X1] y [Y1] to x [X2] y [Y2]', 'LCDRect', false,
        [['X1', 'number', 10], ['Y1', 'number', 10], ['X2', 'number', 50], ['Y2', 'number', 30]]],
    ['lcdBacklight', 'LCD backlight [LEVEL]', 'LCDBacklight', false, [['LEVEL', 'number', 1]]],
    ['lcdOptions', 'LCD options [OPTION1] [OPTION2] [OPTION3]', 'LCDOptions', false,
        [['OPTION1', 'number', 0], ['OPTION2', 'number', 0], ['OPTION3', 'number', 0]]],
    ['servoEnable', 'enable servo [SERVO]', 'ServoEnable', false, [['SERVO', 'number', 0]]],
    ['servoDisable', 'disable servo [SERVO]', 'ServoDisable', false, [['SERVO', 'number', 0]]],
    ['servoSetPosition', 'set servo [SERVO] to position [POSITION]', 'ServoSetPos', false,
        [['SERVO', 'number', 0], ['POSITION', 'number', 90]]],
    ['servoAutoMove', 'servo [SERVO] auto move [POSITION]', 'ServoAutoMove', false,
        [['SERVO', 'number', 0], ['POSITION', 'number', 90]]],
    ['servoMoveSpeed', 'set servo move speed [SPEED]', 'ServoMoveSpeed', false,
        [['SPEED', 'number', 10]]]
].map(([opcode, text, command, waits, args]) => ({opcode, text, command, waits, args}));

// [opcode, block type, text, arguments {name: [type, default, menu]}, edge-activated]
const OTHER_BLOCKS = [
    ['sensor', 'reporter', '[SENSOR]', {SENSOR: ['string', 'ReadIR/0', 'sensors']}],
    ['switchPressed', 'Boolean', 'switch [SWITCH] pressed?', {SWITCH: ['string', '0', 'switches']}],
    ['whenSensorAbove', 'hat', 'when [SENSOR] > [VALUE]',
        {SENSOR: ['string', 'ReadIR/0', 'sensors'], VALUE: ['number', 500]}, true],
    ['apiVersion', 'reporter', 'robot API version', {}],
    ['robotConnected', 'Boolean', 'robot connected?', {}],
    ['problem', 'reporter', 'robot problem', {}],
    ['robotLink', 'reporter', 'robot link', {}]
];

// The sensors menu: what it shows, and its value, the poll answer's key.
const SENSOR_MENU = [
    ['switch 0', 'ReadSwitch/0'], ['switch 1', 'ReadSwitch/1'],
    ['IR sensor 0', 'ReadIR/0'], ['IR sensor 1', 'ReadIR/1'], ['IR sensor 2', 'ReadIR/2'],
    ['IR sensor 3', 'ReadIR/3'], ['IR sensor 4', 'ReadIR/4'], ['IR sensor 5', 'ReadIR/5'],
    ['IR sensor 6', 'ReadIR/6'], ['IR sensor 7', 'ReadIR/7'],
    ['line sensor 0', 'ReadLine/0'], ['line sensor 1', 'ReadLine/1'],
    ['light', 'ReadLight'], ['microphone', 'ReadMic'],
    ['accelerometer axis 0', 'ReadAxis/0'], ['accelerometer axis 1', 'ReadAxis/1'],
    ['accelerometer axis 2', 'ReadAxis/2']
];

// The poll answer's lines as key and value, as the test reads them.
function pollLines (body) {
    const lines = new Map();
    for (const line of body.split('\n')) {
        const space = line.indexOf(' ');
        if (space > 0) lines.set(line.slice(0, space), line.slice(space + 1).replace(/\r$/, ''));
    }
    return lines;
}

const HINT_BLUETOOTH = ' Without Norvane, press "Connect robot" among the robot blocks to ' +
    'drive the robot over Bluetooth in this browser.';
const ALLOW_IT = 'in the site\'s settings (click the icon left of the address and allow "Apps ' +
    'on device", called "Local network access" in older versions), then reload the page.';
const BROWSER_GATE = 'The browser does not let this page reach Norvane on this computer. ' +
    `Allow it ${ALLOW_IT}`;
function notAnsweringOrGate (port) {
    return `No answer from Norvane at http://127.0.0.1:${port}. Start Norvane on this ` +
        'computer; if it is running, the browser has not let this page reach it: allow it when ' +
        `the browser asks, or ${ALLOW_IT}`;
}

function notAnswering (port) {
    return `No answer from Norvane at http://127.0.0.1:${port}. Start Norvane on this computer.`;
}

// norvane with the virtual buggy (given `simFlags`), both stopped when the test ends.
async function robotAndNorvane (t, simFlags = []) {
    const sim = await Sim.start(simFlags);
    t.after(() => sim.stop());
    const norvane = await Norvane.start({robotPort: sim.port});
    t.after(() => norvane.stop());
    return {sim, norvane};
}

async function norvaneAlone (t) {
    const norvane = await Norvane.start();
    t.after(() => norvane.stop());
    return norvane;
}

async function fakeNorvane (t, options) {
    const fake = await FakeNorvane.start(options);
    t.after(() => fake.stop());
    return fake;
}

// The extension, loaded for this test and closed with it; whatever else the test checked,
// never two polls were on their way at once.
function host (t, source, options) {
    const loaded = loadExtension(source, Object.assign({Cast}, options));
    t.after(() => {
        loaded.close();
        const most = loaded.requests.most.poll;
        assert.ok(most <= 1, `${most} polls on their way at once`);
    });
    return loaded;
}

// Until everything that was ready to run has run: what the extension does at once is done.
function nothingLeftToRun () {
    return new Promise(resolve => setImmediate(resolve));
}

// Whether the promise has settled by the time everything that was ready to run has run.
async function settledYet (promise) {
    let settled = false;
    promise.then(() => {
        settled = true;
    });
    await nothingLeftToRun();
    return settled;
}

// TurboWarp loads a custom extension as one file that fetches no code of its own, and names
// itself in its first lines.
test('the extension is one self-contained file of a size that loads quickly', () => {
    const source = builtExtension(50505);
    assert.ok(source.length < 60 * 1024, `the extension has ${source.length} bytes`);
    assert.match(source,
        /^\/\/ Name: Zembrolitavance\n\/\/ ID: norvane\n\/\/ Description: .+\n\/\/ License: MIT\n/);
    for (const banned of [/\bimport\s*\(/, /\bimportScripts\b/, /\beval\s*\(/, /new Function\b/,
        /\brequire\s*\(/, /<script/]) {
        assert.doesNotMatch(source, banned);
    }
});

test('the blocks, their arguments and the menus, as projects save them', TEST_BOUND, async t => {
    // Built for a port where no Norvane answers: its poller may ask at once.
    const port = await unusedPort();
    // Where the browser has serial ports, the palette begins with the buttons that connect the
    // robot over Bluetooth there; projects store no buttons.
    for (const serial of [null, {}]) {
        const {extension} = host(t, builtExtension(port), {serial});
        // As plain values of this realm, which deepEqual compares with its own.
        const info = JSON.parse(JSON.stringify(extension.getInfo()));
        assert.equal(info.id, 'norvane');
        assert.equal(info.name, 'Zembrolitavance');

        const buttons = info.blocks.filter(block => block.blockType === 'button');
        assert.deepEqual(buttons.map(button => [button.text, button.func]), serial ?
            [['Connect robot', 'connectRobot'], ['Disconnect robot', 'disconnectRobot']] : []);
        for (const button of buttons) {
            assert.equal(typeof extension[button.func], 'function', `${button.func} is missing`);
        }
        const blocks = info.blocks.filter(block => block !== '---' && block.blockType !== 'button');
        const described = blocks.map(block => ({
            opcode: block.opcode,
            blockType: block.blockType,
            text: block.text,
            arguments: Object.entries(block.arguments || {}).map(([name, argument]) =>
                [name, argument.type, argument.defaultValue, argument.menu]),
            isEdgeActivated: Boolean(block.isEdgeActivated)
        }));
        const expected = COMMAND_BLOCKS.map(block => ({
            opcode: block.opcode,
            blockType: 'command',
            text: block.text,
            arguments: block.args.map(([name, type, value]) => [name, type, value, undefined]),
            isEdgeActivated: false
        })).concat(OTHER_BLOCKS.map(([opcode, blockType, text, args, edge]) => ({
            opcode,
            blockType,
            text,
            arguments: Object.entries(args)
                .map(([name, [type, value, menu]]) => [name, type, value, menu]),
            isEdgeActivated: Boolean(edge)
        })));
        assert.deepEqual(described, expected);
        for (const block of blocks) {
            assert.equal(typeof extension[block.opcode], 'function',
                `${block.opcode} has no method`);
        }

        assert.deepEqual(Object.keys(info.menus).sort(), ['sensors', 'switches']);
        assert.equal(info.menus.sensors.acceptReporters, true);
        assert.deepEqual(info.menus.sensors.items.map(item => [item.text, item.value]),
            SENSOR_MENU);
        assert.equal(info.menus.switches.acceptReporters, true);
        assert.deepEqual(info.menus.switches.items, ['0', '1']);
    }
});

// The robot gets what the Scratch 2 editor's request would give it: the shared table's path and
// packet for every block.
test('every block sends its command, and the robot gets its packet', TEST_BOUND, async t => {
    // The buggy acknowledges at once, so that the motions take no robot time.
    const {sim, norvane} = await robotAndNorvane(t, ['--ack-delay', '0']);
    const {extension, requests} = host(t, await extensionSource(norvane));
    const blockOf = new Map(COMMAND_BLOCKS.map(block => [block.opcode, block]));
    const sent = new Set();
    let lastJobId = null;
    for (const vector of commandVectors()) {
        if (vector.opcode === null) continue; // no block sends it (the policy request)
        const block = blockOf.get(vector.opcode);
        const label = `${vector.label}: ${vector.opcode} ${JSON.stringify(vector.args)}`;
        assert.ok(block, `${label}: no such block`);

        const from = sim.lines.length;
        const before = requests.all.length;
        await extension[block.opcode](vector.args);
        const request = requests.all[before];
        assert.equal(request.status, 200, label);
        // A waiting block's job id comes before the arguments: nine digits, one up on the last.
        let expected = vector.path;
        if (block.waits) {
            const match = new RegExp(`^/${block.command}/(\\d{9})(/|$)`).exec(request.path);
            assert.ok(match, `${label}: no job id in ${request.path}`);
            if (lastJobId !== null) assert.equal(Number(match[1]), lastJobId + 1, label);
            lastJobId = Number(match[1]);
            expected = vector.path.replace(`/${block.command}`, `/${block.command}/${match[1]}`);
        }
        assert.equal(request.path, expected, label);
        assert.equal((await sim.nextCommandPacket(from)).packet, vector.packet, label);
        sent.add(block.opcode);
    }
    const untested = COMMAND_BLOCKS.filter(block => !sent.has(block.opcode))
        .map(block => block.opcode);
    assert.deepEqual(untested, [], 'blocks without a vector in command_vectors.inc');
});

// What the shared table cannot write: inputs that are numbers rather than the editor's text, and
// text that no percent-encoding can hold.
test('inputs are put into the path as the Scratch 2 editor puts them', TEST_BOUND, async t => {
    const norvane = await norvaneAlone(t);
    const {extension, requests} = host(t, await extensionSource(norvane));
    const rows = [
        ['a lone half of a surrogate pair is sent as U+FFFD', 'lcdPrint',
            {X: 1, Y: 2, TEXT: 'x\uD800y\uDC00'}, '/LCDPrint/1/2/x%EF%BF%BDy%EF%BF%BD'],
        ['numbers as JavaScript prints them', 'setMotors', {LEFT: 12.5, RIGHT: -0.5},
            '/SetMotors/12.5/-0.5'],
        ['a number beyond what it prints whole', 'lcdNumber', {X: 0, Y: 0, NUMBER: 1e21},
            '/LCDNumber/0/0/1e+21'],
        ['not a number', 'ledOn', {LED: NaN}, '/LEDOn/0'],
        ['a Boolean', 'ledOn', {LED: true}, '/LEDOn/1'],
        ['a number as a text', 'lcdPrint', {X: 0, Y: 0, TEXT: 12.5}, '/LCDPrint/0/0/12.5']
    ];
    for (const [label, opcode, args, expected] of rows) {
        const before = requests.all.length;
        await extension[opcode](args);
        assert.equal(requests.all[before].path, expected, label);
        assert.equal(requests.all[before].status, 200, label);
    }
});

test('a waiting block ends once its move is acknowledged or its note ends', TEST_BOUND, async t => {
    const ackDelayMs = 300n;
    const {sim, norvane} = await robotAndNorvane(t, ['--ack-delay', String(ackDelayMs)]);
    const {extension} = host(t, await extensionSource(norvane));
    const motions = [['forwards', {MM: 10}], ['backwards', {MM: 10}], ['turnLeft', {DEGREES: 30}],
        ['turnRight', {DEGREES: 30}]];
    for (const [opcode, args] of motions) {
        const from = sim.lines.length;
        const started = process.hrtime.bigint();
        await extension[opcode](args);
        const ended = process.hrtime.bigint();
        await sim.nextCommandPacket(from);
        await sim.waitForLine(/ acknowledging$/, {from});
        const ack = sim.events(from).find(event => event.kind === 'acknowledging');
        assert.ok(ack.time - started >= ackDelayMs * MS, `${opcode}: the buggy acknowledged early`);
        assert.ok(ended > ack.time,
            `${opcode} ended ${(ack.time - ended) / 1000n} µs before the acknowledgement`);
    }

    // Norvane times the note from the request; the robot gets the packet a little later.
    const from = sim.lines.length;
    const started = process.hrtime.bigint();
    await extension.playNote({HZ: 440, MS: 400});
    const ended = process.hrtime.bigint();
    assert.equal((await sim.nextCommandPacket(from)).packet, '00 1D B8 01 90 01');
    assert.ok(ended - started >= 400n * MS,
        `the note's block ended ${(ended - started) / MS} ms after it began`);
});

test('the reporters, the Boolean and the hat read the poll answer', TEST_BOUND, async t => {
    const {norvane} = await robotAndNorvane(t);
    const loaded = host(t, await extensionSource(norvane));
    const {extension} = loaded;
    // The first answers may come before the robot's first sensor frame, and read 0 throughout.
    const poll = await loaded.pollUntil(body => /^ReadAxis\/2 [1-9]/m.test(body), 'a sensor frame');
    const lines = pollLines(poll.body);
    let nonZero = 0;
    for (const [text, key] of SENSOR_MENU) {
        const value = Number(lines.get(key));
        assert.ok(lines.has(key), `the poll answer has no ${key}`);
        assert.equal(extension.sensor({SENSOR: key}), value, key);
        assert.equal(extension.sensor({SENSOR: text}), value, text);
        if (value !== 0) nonZero++;
    }
    assert.ok(nonZero >= 3, 'too few sensors read anything but 0 to tell a value from none');
    assert.equal(extension.apiVersion(), 3);
    for (const index of ['0', '1']) {
        assert.equal(extension.switchPressed({SWITCH: index}),
            lines.get(`ReadSwitch/${index}`) !== '0');
    }
    const axis = Number(lines.get('ReadAxis/2'));
    assert.equal(extension.whenSensorAbove({SENSOR: 'accelerometer axis 2', VALUE: axis - 1}),
        true);
    assert.equal(extension.whenSensorAbove({SENSOR: 'ReadAxis/2', VALUE: axis}), false);
    assert.equal(extension.robotConnected(), true);
    assert.equal(extension.problem(), '');
});

test('poll answers are read as the Scratch 2 editor reads them', TEST_BOUND, async t => {
    const fake = await fakeNorvane(t);
    const rows = [
        {label: 'lines with and without an index; a key that is not there reads 0',
            body: 'ReadSwitch/1 1\nReadIR/3 512\nReadLight 7\n\r\n',
            reads: [['sensor', {SENSOR: 'IR sensor 3'}, 512], ['sensor', {SENSOR: 'ReadIR/3'}, 512],
                ['sensor', {SENSOR: ' ir SENSOR 3 '}, 512], ['sensor', {SENSOR: 'light'}, 7],
                ['sensor', {SENSOR: 'microphone'}, 0], ['sensor', {SENSOR: 'no such sensor'}, 0],
                ['switchPressed', {SWITCH: '1'}, true], ['switchPressed', {SWITCH: 0}, false],
                ['robotConnected', {}, true], ['problem', {}, '']]},
        {label: 'the robot\'s problem, percent-decoded, without the line\'s CR',
            body: '_problem The%20battery%20is%20low%20%C2%B0\r\n',
            reads: [['problem', {}, 'The battery is low °'], ['robotConnected', {}, false],
                ['sensor', {SENSOR: 'light'}, 0]]},
        {label: 'a value that does not decode drops the rest of the answer',
            body: 'ReadLight 10\nReadMic 5%\nReadAxis/0 7\n',
            reads: [['sensor', {SENSOR: 'light'}, 10], ['sensor', {SENSOR: 'microphone'}, 0],
                ['sensor', {SENSOR: 'accelerometer axis 0'}, 0]]},
        {label: 'a value that is no number is text',
            body: 'ReadLight bright\n',
            reads: [['sensor', {SENSOR: 'light'}, 'bright'],
                ['whenSensorAbove', {SENSOR: 'light', VALUE: -1}, true]]}
    ];
    for (const {label, body, reads} of rows) {
        fake.pollBody = body;
        const loaded = host(t, builtExtension(fake.port));
        await loaded.pollOnce();
        for (const [opcode, args, expected] of reads) {
            assert.deepEqual(loaded.extension[opcode](args), expected,
                `${label}: ${opcode} ${JSON.stringify(args)}`);
        }
        loaded.close();
    }
});

test('robot connected? and robot problem say in plain words what is wrong', TEST_BOUND, async t => {
    const rows = [
        {label: 'Norvane with a robot', start: async () => (await robotAndNorvane(t)).norvane,
            connected: true, answers: true, problem: () => ''},
        {label: 'Norvane refuses the page', start: () => fakeNorvane(t, {pollStatus: 403}),
            connected: false, status: 403,
            problem: port => 'Norvane refused the requests of this page (answer 403). Open ' +
                `http://127.0.0.1:${port}/scratch3/ on this computer to see how to load the ` +
                'robot blocks.'},
        {label: 'Norvane without a robot', start: () => norvaneAlone(t), connected: false,
            answers: true, problem: () => 'The Zembrolitavance Buggy is not connected.'},
        // Stopped after the editor loaded the extension from it.
        {label: 'Norvane stopped', start: () => norvaneAlone(t), stopped: true,
            connected: false, problem: notAnswering},
        {label: 'Norvane stopped, in a browser with Bluetooth serial ports', serial: {},
            start: () => norvaneAlone(t), stopped: true, connected: false,
            problem: port => notAnswering(port) + HINT_BLUETOOTH},
        // As Norvane answers a page that is not an editor's: 403, and nothing that lets the
        // page read it, so that the page sees only a failed request.
        {label: 'Norvane turns the page away', start: () => fakeNorvane(t,
            {pollStatus: 403, allowsPage: false}), connected: false, status: 403,
        problem: port => `Norvane at http://127.0.0.1:${port} turned this page away; its log ` +
            `says why. Open http://127.0.0.1:${port}/scratch3/ on this computer to see how to ` +
            'load the robot blocks.'},
        // Norvane refuses what a sandboxed extension sends, as it refuses any web page's.
        {label: 'the extension in the editor\'s sandbox', sandboxed: true,
            start: async () => (await robotAndNorvane(t)).norvane, connected: false, status: 403,
            problem: port => 'The editor runs the robot blocks in its sandbox, where they ' +
                `cannot reach Norvane. Open http://127.0.0.1:${port}/scratch3/ on this ` +
                'computer, download the extension there and load it again with Custom ' +
                'Extension, File, with "Run extension without sandbox" ticked.'},
        // Chrome's gate for a public page that reaches this computer: nothing reaches Norvane
        // until the user allows it.
        {label: 'the browser has not been allowed to let the page through', gate: 'prompt',
            start: async () => (await robotAndNorvane(t)).norvane, connected: false,
            reaches: false, problem: notAnsweringOrGate},
        {label: 'the browser was told to block the page', gate: 'denied', serial: {},
            start: async () => (await robotAndNorvane(t)).norvane, connected: false,
            reaches: false, problem: () => BROWSER_GATE + HINT_BLUETOOTH},
        {label: 'the browser lets the page through', gate: 'granted',
            start: async () => (await robotAndNorvane(t)).norvane, connected: true,
            answers: true, reaches: true, problem: () => ''}
    ];
    for (const row of rows) {
        const norvane = await row.start();
        const source = norvane instanceof FakeNorvane ?
            builtExtension(norvane.port) : await extensionSource(norvane);
        const loaded = host(t, source,
            {unsandboxed: !row.sandboxed, gate: row.gate || null, serial: row.serial || null});
        if (row.stopped) await norvane.stop();
        // With serial ports, Norvane is asked once the browser has said that it grants none.
        await loaded.clock.timerSet(timer => timer.delay < SHORTEST_BLOCK_BOUND_MS, 0,
            'the first poll');
        const {poll} = await loaded.pollOnce();
        if (row.status) assert.equal(poll.status, row.status, row.label);
        assert.equal(loaded.extension.robotConnected(), row.connected, row.label);
        assert.equal(loaded.extension.problem(), row.problem(norvane.port), row.label);
        // Which way the blocks go, once Norvane answers them.
        assert.equal(loaded.extension.robotLink(), row.answers ? 'through Norvane' : '',
            row.label);
        // Norvane says so when an editor's page first talks to it; a page the browser keeps
        // in sends nothing at all.
        const talking = /^A Scratch 3 editor is talking to Norvane/;
        if (row.reaches === true) {
            await norvane.waitForLine(talking);
            assert.equal(loaded.gate.blocked, 0, row.label);
        } else if (row.reaches === false) {
            assert.ok(!norvane.lines.some(line => talking.test(line)), row.label);
            assert.ok(loaded.gate.blocked > 0, row.label);
            assert.ok(loaded.requests.all.every(request => request.error !== null), row.label);
        }
        loaded.close();
    }
});

test('once the user allows the page in the browser, the next poll goes at once', TEST_BOUND,
    async t => {
        const {norvane} = await robotAndNorvane(t);
        const loaded = host(t, await extensionSource(norvane), {gate: 'prompt'});
        assert.equal((await loaded.pollOnce()).delay, 1000, 'a failed poll backs off');
        assert.equal(loaded.extension.problem(), notAnsweringOrGate(norvane.port));
        const before = loaded.clock.lastId;
        loaded.gate.set('granted');
        const next = await loaded.clock.timerSet(timer => timer.delay < SHORTEST_BLOCK_BOUND_MS,
            before, 'the next poll');
        assert.equal(next.delay, 0);
        assert.equal((await loaded.pollOnce()).delay, 500);
        assert.equal(loaded.extension.robotConnected(), true);
        assert.equal(loaded.extension.problem(), '');
    });

// Fast while anything runs, slow when idle, backing off while Norvane is gone, and back at the
// normal rate once it answers again.
test('the poller\'s rates', TEST_BOUND, async t => {
    const {sim, norvane} = await robotAndNorvane(t, ['--no-ack']);
    const loaded = host(t, await extensionSource(norvane));
    const {extension, runtime, clock} = loaded;
    assert.equal(loaded.pollTimer().delay, 0, 'the first poll goes at once');
    assert.equal((await loaded.pollOnce()).delay, 500, 'idle');

    // A project that starts cuts an idle wait short.
    runtime.emit('PROJECT_RUN_START');
    assert.equal(loaded.pollTimer().delay, 50, 'a project has started');
    assert.equal((await loaded.pollOnce()).delay, 500, 'no script runs');

    runtime.threads.push({});
    assert.equal((await loaded.pollOnce()).delay, 50, 'a project runs');
    runtime.threads.length = 0;
    assert.equal((await loaded.pollOnce()).delay, 500, 'the project has stopped');

    // A sensor read cuts an idle wait short and keeps the polls fast for two seconds.
    const readAt = clock.now;
    extension.sensor({SENSOR: 'light'});
    assert.equal(loaded.pollTimer().delay, 50, 'a sensor was read just now');
    clock.advance(1950);
    assert.equal((await loaded.pollOnce()).delay, 50, `${clock.now - readAt} ms after the read`);
    assert.equal((await loaded.pollOnce()).delay, 500, `${clock.now - readAt} ms after the read`);

    // A waiting block keeps them fast until it ends; the buggy never acknowledges, and the
    // stop sign ends it.
    const move = extension.forwards({MM: 10});
    assert.equal(loaded.pollTimer().delay, 50, 'a block has just started');
    assert.equal((await loaded.pollOnce()).delay, 50, 'a block waits');
    runtime.emit('PROJECT_STOP_ALL');
    await move;
    assert.equal((await loaded.pollOnce()).delay, 500, 'the block has ended');

    await norvane.stop();
    const backOff = [];
    for (let i = 0; i < 5; i++) {
        backOff.push((await loaded.pollOnce()).delay);
        extension.sensor({SENSOR: 'light'});
        assert.equal(loaded.pollTimer().delay, backOff[i], 'a sensor read cut the back-off short');
    }
    assert.deepEqual(backOff, [1000, 2000, 4000, 5000, 5000], 'while Norvane does not answer');
    assert.equal(extension.robotConnected(), false);
    assert.equal(extension.problem(), notAnswering(norvane.port));

    const again = await Norvane.start({robotPort: sim.port, port: norvane.port});
    t.after(() => again.stop());
    assert.equal((await loaded.pollOnce()).delay, 500, 'Norvane answers again');
    assert.equal(extension.robotConnected(), true);
    assert.equal(extension.problem(), '');
});

// TurboWarp asks the user before a project may reach a host for the first time.
test('the polls wait while the editor asks the user about Norvane', TEST_BOUND, async t => {
    const norvane = await norvaneAlone(t);
    const rows = [
        [true, 'The Zembrolitavance Buggy is not connected.', 500],
        [false, 'The editor was told not to let this project reach Norvane at ' +
            `http://127.0.0.1:${norvane.port}. Load the project again and choose Allow when ` +
            'the editor asks.', 2000]
    ];
    for (const [allowed, problem, delay] of rows) {
        const label = allowed ? 'allowed' : 'refused';
        let answer;
        const asked = new Promise(resolve => {
            answer = resolve;
        });
        let questions = 0;
        const loaded = host(t, await extensionSource(norvane), {canFetch: () => {
            questions++;
            return asked;
        }});
        const {clock} = loaded;
        clock.fire(loaded.pollTimer());
        // The user takes longer to answer than a poll may take.
        const bound = clock.pending().filter(timer => timer.delay < SHORTEST_BLOCK_BOUND_MS);
        assert.deepEqual(bound.map(timer => timer.delay), [3000], label);
        clock.fire(bound[0]);
        await nothingLeftToRun();
        assert.deepEqual(clock.pending().filter(timer => timer.delay < SHORTEST_BLOCK_BOUND_MS), [],
            `${label}: a poll is due while the question is open`);
        assert.equal(questions, 1, label);

        const beforeAnswer = clock.lastId;
        answer(allowed);
        const next = await clock.timerSet(timer => timer.delay < SHORTEST_BLOCK_BOUND_MS,
            beforeAnswer, 'a poll');
        assert.equal(next.delay, 1000, label);
        assert.equal(await loaded.firePollTimer(), delay, label);
        assert.equal(loaded.extension.problem(), problem, label);
        loaded.close();
    }
});

test('a poll without an answer fails after 3 s, and none goes meanwhile', TEST_BOUND, async t => {
    const fake = await fakeNorvane(t, {holdPolls: true});
    const loaded = host(t, builtExtension(fake.port));
    const {extension, runtime, requests, clock} = loaded;
    clock.fire(loaded.pollTimer());
    const held = await fake.request(path => path === '/poll');
    // What would otherwise speed the polls up.
    extension.sensor({SENSOR: 'light'});
    runtime.threads.push({});
    runtime.emit('PROJECT_RUN_START');
    const command = extension.setLeds({VALUE: 1});
    await fake.request(path => path === '/LEDWrite/1');
    assert.equal(requests.of('poll').length, 1, 'polls sent');
    const pollBound = clock.pending().filter(timer => timer.delay < SHORTEST_BLOCK_BOUND_MS);
    assert.deepEqual(pollBound.map(timer => timer.delay), [3000],
        'timers beside the blocks\' bounds');

    const afterBound = clock.lastId;
    clock.fire(pollBound[0]);
    await boundedWait(held.closed, 'the end of the poll\'s connection');
    const next = await clock.timerSet(timer => timer.delay < SHORTEST_BLOCK_BOUND_MS, afterBound,
        'the next poll');
    assert.equal(next.delay, 1000, 'a poll that failed is followed by the back-off');
    assert.equal(extension.problem(), notAnswering(fake.port));
    assert.equal(await settledYet(command), false, 'the command ended with the poll');
});

test('a block whose bound passes ends, aborts its fetch and says why', TEST_BOUND, async t => {
    const fake = await fakeNorvane(t, {pollBody: 'GetAPIVersion 3\n'});
    const rows = [
        ['setLeds', {VALUE: 5}, '/LEDWrite/5', 10000,
            'Norvane did not answer "set LEDs to 5" within 10 seconds.'],
        ['forwards', {MM: 100}, '/Forwards/', 35000,
            'The robot did not finish "forwards 100 mm" within 35 seconds.'],
        ['playNote', {HZ: 440, MS: 2000}, '/PlayNote/', 37000,
            'The robot did not finish "play note 440 Hz for 2000 ms" within 37 seconds.'],
        // Norvane reads the length as 16 bits, and -1 as 65535 ms: no note lasts longer.
        ['playNote', {HZ: 440, MS: -1}, '/PlayNote/', 100535,
            'The robot did not finish "play note 440 Hz for -1 ms" within 101 seconds.'],
        ['playNote', {HZ: 440, MS: 65535}, '/PlayNote/', 100535,
            'The robot did not finish "play note 440 Hz for 65535 ms" within 101 seconds.'],
        ['playNote', {HZ: 440, MS: 65536}, '/PlayNote/', 100535,
            'The robot did not finish "play note 440 Hz for 65536 ms" within 101 seconds.'],
        ['playNote', {HZ: 440, MS: 'long'}, '/PlayNote/', 35000,
            'The robot did not finish "play note 440 Hz for long ms" within 35 seconds.']
    ];
    for (const [opcode, args, path, boundMs, problem] of rows) {
        const label = `${opcode} ${JSON.stringify(args)}`;
        const loaded = host(t, builtExtension(fake.port));
        await loaded.pollOnce();
        const from = fake.requests.length;
        const block = loaded.extension[opcode](args);
        const request = await fake.request(requested => requested.startsWith(path), from);
        const bounds = loaded.clock.pending()
            .filter(timer => timer.delay >= SHORTEST_BLOCK_BOUND_MS);
        assert.deepEqual(bounds.map(timer => timer.delay), [boundMs], label);
        assert.equal(await settledYet(block), false, `${label} ended before its bound`);
        loaded.clock.fire(bounds[0]);
        await block;
        await boundedWait(request.closed, `the end of ${label}'s connection`);
        assert.equal(loaded.extension.problem(), problem, label);
        assert.equal(loaded.extension.robotConnected(), true, label);
        loaded.close();
    }
});

test('a waiting block whose bound passes leaves Norvane\'s busy list', TEST_BOUND, async t => {
    const {sim, norvane} = await robotAndNorvane(t, ['--no-ack']);
    const {extension, requests, clock} = host(t, await extensionSource(norvane));
    const from = sim.lines.length;
    const block = extension.forwards({MM: 10});
    // Norvane lists the job from before its packet goes to the robot.
    await sim.nextCommandPacket(from);
    const request = requests.of('command')[0];
    const jobId = /^\/Forwards\/(\d{9})\//.exec(request.path)[1];
    const busyIds = body => (pollLines(body).get('_busy') || '').split(' ');
    assert.ok(busyIds(await norvane.get('/poll')).includes(jobId), 'Norvane lists the job');

    clock.fire(clock.pending().find(timer => timer.delay === 35000));
    await block;
    // The abort reaches Norvane as the end of the block's connection; a poll on another
    // connection may be read in the same pass, before it.
    let listed = true;
    for (let i = 0; i < 3 && listed; i++) {
        listed = busyIds(await norvane.get('/poll')).includes(jobId);
    }
    assert.equal(listed, false, 'Norvane still lists the job');
});

test('a waiting block ends when a poll listed its job, a later one not', TEST_BOUND, async t => {
    const fake = await fakeNorvane(t);
    const loaded = host(t, builtExtension(fake.port));
    const {extension} = loaded;
    await loaded.pollOnce();
    const block = extension.forwards({MM: 10});
    const request = await fake.request(path => path.startsWith('/Forwards/'));
    const jobId = /^\/Forwards\/(\d{9})\//.exec(request.path)[1];
    const steps = [
        ['a poll that does not list it yet', '_busy 123\n', false],
        ['a poll that lists it', `_busy 123 ${jobId}\n`, false],
        ['a poll that lists it no more', '_busy 123\n', true]
    ];
    for (const [label, body, ended] of steps) {
        fake.pollBody = body;
        await loaded.pollOnce();
        assert.equal(await settledYet(block), ended, label);
    }
});

test('at most four commands are on their way; the others follow in order', TEST_BOUND, async t => {
    const {sim, norvane} = await robotAndNorvane(t, ['--ack-delay', '200']);
    const {extension, requests} = host(t, await extensionSource(norvane));
    const from = sim.lines.length;
    const blocks = [1, 2, 3, 4, 5, 6].map(mm => extension.forwards({MM: mm}));
    await nothingLeftToRun();
    assert.equal(requests.of('command').length, 4, 'requests sent at once');
    await Promise.all(blocks);
    assert.equal(requests.most.command, 4);
    const sent = requests.of('command');
    assert.deepEqual(sent.map(request => request.path.split('/')[3]),
        ['1', '2', '3', '4', '5', '6']);
    const firstEnd = sent.slice(0, 4).map(request => request.answeredAt)
        .reduce((earliest, time) => (time < earliest ? time : earliest));
    assert.ok(sent[4].startedAt > firstEnd,
        'the fifth went before any of the first four was answered');
    // The first four go out together on four connections, in whichever order they arrive.
    await sim.waitForLine(/received 00 09 06 00$/, {from});
    const packets = sim.commandPackets(from);
    assert.deepEqual(packets.slice(0, 4).sort(),
        ['00 09 01 00', '00 09 02 00', '00 09 03 00', '00 09 04 00']);
    assert.deepEqual(packets.slice(4).sort(), ['00 09 05 00', '00 09 06 00']);
});

test('the stop sign and the green flag send reset_all at once', TEST_BOUND, async t => {
    const {sim, norvane} = await robotAndNorvane(t, ['--no-ack']);
    const {extension, requests, runtime} = host(t, await extensionSource(norvane));
    let from = sim.lines.length;
    await extension.setMotors({LEFT: 50, RIGHT: 50});
    // Four moves the buggy never acknowledges, and a fifth that waits for one of them.
    const moves = [1, 2, 3, 4, 5].map(mm => extension.forwards({MM: mm}));
    const arrived = [];
    for (let index = from; arrived.length < 5;) {
        const packet = await sim.nextCommandPacket(index);
        arrived.push(packet.packet);
        index = packet.index + 1;
    }
    assert.equal(arrived.length, 5);

    runtime.emit('PROJECT_STOP_ALL');
    await nothingLeftToRun();
    assert.equal(requests.of('reset').length, 1,
        'reset_all went at once, beside four waiting blocks');
    await Promise.all(moves);
    from = sim.lines.length;
    // A block after the stop: its packet comes after the stop's, and no forgotten move before it.
    await extension.setLeds({VALUE: 7});
    await sim.waitForLine(/received 00 00 07$/, {from});
    const all = sim.commandPackets(0);
    const stopAt = all.lastIndexOf('00 05 00 00 00 00');
    assert.ok(stopAt >= 0 && stopAt < all.indexOf('00 00 07'), 'the motors were not stopped first');
    assert.ok(!all.includes('00 09 05 00'), 'the move that waited went after the stop');

    // The green flag stops everything first (PROJECT_STOP_ALL), then starts the scripts
    // (PROJECT_START): one reset_all, and what the scripts send goes after its answer.
    runtime.emit('PROJECT_STOP_ALL');
    runtime.emit('PROJECT_START');
    const led = extension.setLeds({VALUE: 8});
    await nothingLeftToRun();
    assert.equal(requests.of('reset').length, 2, 'reset_all requests');
    const commands = requests.of('command').length;
    await led;
    const reset = requests.of('reset')[1];
    const sentLed = requests.of('command')[commands];
    assert.equal(sentLed.path, '/LEDWrite/8');
    assert.ok(sentLed.startedAt > reset.answeredAt, 'the block went before reset_all was answered');
});

test('job ids: nine digits, from a random start with room to count up', TEST_BOUND, async t => {
    const fake = await fakeNorvane(t, {holdCommands: false});
    const rows = [[0, 100000000], [0.5, 500000000], [1 - 2 ** -53, 899999999]];
    for (const [random, first] of rows) {
        const loaded = host(t, builtExtension(fake.port), {random: () => random});
        await loaded.extension.forwards({MM: 1});
        await loaded.extension.playNote({HZ: 440, MS: 1});
        assert.deepEqual(loaded.requests.of('command').map(request => request.path),
            [`/Forwards/${first}/1`, `/PlayNote/${first + 1}/440/1`], `Math.random() = ${random}`);
        loaded.close();
    }

    // Counting up from the last nine-digit id starts again at the first. No test could count
    // there in its time, so the count is put next to it.
    const loaded = host(t, builtExtension(fake.port));
    loaded.extension._norvane._nextJobId = 999999998;
    for (const mm of [1, 2, 3]) await loaded.extension.forwards({MM: mm});
    assert.deepEqual(loaded.requests.of('command').map(request => request.path),
        ['/Forwards/999999998/1', '/Forwards/999999999/2', '/Forwards/100000000/3']);
});
