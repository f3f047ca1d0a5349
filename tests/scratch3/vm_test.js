'use strict';

// The Scratch 3 template in Scratch's own virtual machine, with the extension it carries loaded
// as TurboWarp loads an extension that it runs without its sandbox, both ways to the robot and
// the template unchanged: through a headless norvane, and over the stand-in for the browser's
// serial port (a Chromebook, without Norvane), each to a virtual buggy of its own. Its
// green-flag script drives the buggy: the packets reach the robot byte for byte and in the
// script's order, a move holds its script until the robot has acknowledged it, the sprite says
// the light sensor's value that the extension had from the robot, and the stop sign stops the
// robot. Without Norvane, the sprite says what is wrong.
//
// ctest gives the files through the environment: NORVANE_TEMPLATE_SB3, the template;
// SCRATCH3_PACKAGES, where npm installed scratch-vm; and what support/programs.js reads.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const nodeVm = require('node:vm');
const {after, before, describe, test} = require('node:test');

const {Norvane, Sim, editorFetch} = require('./support/programs');
const {scratchVmModules} = require('./support/must_run');
const {makeSerialStandIn, tcpTransport} = require('./support/serial_stand_in');
const {until} = require('./support/extension_host');

const modules = scratchVmModules('scratch3_vm');
const VirtualMachine = require(path.join(modules, 'scratch-vm'));
const {ScratchStorage} = require(path.join(modules, 'scratch-storage'));
const parseProject = require(path.join(modules, 'scratch-parser'));
// TurboWarp hands extensions the VM's own Cast; this VM's bundle does not export it.
const Cast = require(path.join(modules, 'scratch-vm', 'src', 'util', 'cast.js'));

// Where the template's extension sends its requests. The test's norvane listens on a port the
// system chose, and the extension's fetch, which the editor provides, takes them there.
const EXTENSION_NORVANE = 'http://127.0.0.1:50505';
const NOT_ANSWERING =
    'No answer from Norvane at http://127.0.0.1:50505. Start Norvane on this computer.';

// What the robot must receive once the green flag is clicked, in this order.
const GREEN_FLAG_PACKETS = [
    {block: 'the green flag stops the robot', packet: '00 05 00 00 00 00'},
    {block: 'set LEDs to 5', packet: '00 00 05'},
    {block: 'forwards 100 mm', packet: '00 09 64 00', waitsForRobot: true},
    {block: 'turn right 90 degrees', packet: '00 0C 5A 00', waitsForRobot: true},
    {block: 'play note 262 Hz for 500 ms', packet: '00 1D 06 01 F4 01', noteMs: 500},
    {block: 'LCD print at x 0 y 0 "Hello Scratch!"',
        packet: '00 11 00 00 48 65 6C 6C 6F 20 53 63 72 61 74 63 68 21 00'}
];
// A packet that a block sent, not one of the link's own requests (the API version, a sensor
// frame), which come with every poll.
const COMMAND_PACKET = /^norvane-sim: \d+\.\d+ received (?!00 1[ac]$)(?:[0-9a-f]{2} ?)+$/;
const SAY_BOUND_MS = 10000;
// Where the light sensor's value stands in a sensor frame and in Norvane's poll answer.
const FRAME_LIGHT_AT = 22;
const POLL_LIGHT = /^ReadLight (-?\d+)\r?$/m;

function readProject (buffer) {
    return new Promise((resolve, reject) => {
        parseProject(buffer, false, (error, result) => {
            if (error) {
                reject(new Error(`scratch-parser rejects the template: ${JSON.stringify(error)}`));
            } else {
                resolve(result[0]);
            }
        });
    });
}

// The light sensor's value in each whole frame of `bytes`, everything the robot sent on one
// stream, read as the robot lays a frame out (independently of the extension's reader).
function frameLights (bytes) {
    const lights = [];
    for (let at = 0; at + 32 <= bytes.length;) {
        if (bytes[at] !== 0xA5) {
            at++;
            continue;
        }
        const word = bytes[at + FRAME_LIGHT_AT] | (bytes[at + FRAME_LIGHT_AT + 1] << 8);
        lights.push(word >= 0x8000 ? word - 0x10000 : word);
        at += 32;
    }
    return lights;
}

// One VM with the template, its extension loaded as TurboWarp runs it unsandboxed (the script
// in the page itself, with a global Scratch that gives it the VM), and what the test watches.
class TemplateRun {
    constructor () {
        this.project = null;
        this.vm = null;
        this.extension = null;
        this.extensionInfo = null;
        this.loaderCalls = [];
        this.strayRequests = [];
        this.says = [];
        this._sayWaiters = new Set();
        // Where the editor's fetch takes the extension's requests (none: Norvane is not on this
        // computer), how many it has made, and what each poll answered (in the order the
        // extension read them).
        this.norvaneUrl = null;
        this.norvaneRequests = 0;
        this.pollLights = [];
    }

    async load (templateFile) {
        const buffer = fs.readFileSync(templateFile);
        this.project = await readProject(buffer);
        const vm = new VirtualMachine();
        this.vm = vm;
        vm.attachStorage(new ScratchStorage());
        vm.runtime.on('SAY', (target, type, text) => {
            this.says.push(String(text));
            for (const waiter of this._sayWaiters) waiter(String(text));
        });
        // The VM asks for each extension that the project's blocks use and it does not have.
        // TurboWarp's VM names it by the URL that the project keeps for it; this one by its
        // id, which the project maps to the same URL.
        vm.extensionManager.loadExtensionURL = async idOrUrl => {
            this.loaderCalls.push(idOrUrl);
            const url = (this.project.extensionURLs || {})[idOrUrl] || idOrUrl;
            const response = await fetch(url);
            this._runUnsandboxed(await response.text());
        };
        await vm.loadProject(buffer);
        vm.start();
    }

    _runUnsandboxed (source) {
        globalThis.Scratch = {
            ArgumentType: VirtualMachine.ArgumentType,
            BlockType: VirtualMachine.BlockType,
            Cast,
            vm: this.vm,
            fetch: (url, options) => this._fetch(url, options),
            extensions: {
                unsandboxed: true,
                register: extension => {
                    this.extension = extension;
                    this.extensionInfo = extension.getInfo();
                    const manager = this.vm.extensionManager;
                    const serviceName = manager._registerInternalExtension(extension);
                    manager._loadedExtensions.set(this.extensionInfo.id, serviceName);
                }
            }
        };
        nodeVm.runInThisContext(source, {filename: 'norvane.js'});
    }

    // The editor's fetch for the extension, which goes to the test's norvane; anything else the
    // extension asks for is refused and noted. A poll's answer is noted as the extension reads
    // it, so that what a reporter returns can be told exactly.
    async _fetch (url, options) {
        const text = String(url);
        if (!text.startsWith(EXTENSION_NORVANE + '/')) {
            this.strayRequests.push(text);
            throw new TypeError(`the test lets the extension reach only ${EXTENSION_NORVANE}`);
        }
        this.norvaneRequests++;
        if (this.norvaneUrl === null) throw new TypeError('Failed to fetch');
        const response = await editorFetch(this.norvaneUrl + text.slice(EXTENSION_NORVANE.length),
            options);
        if (!text.endsWith('/poll')) return response;
        const body = await response.text();
        return {ok: response.ok, status: response.status, text: async () => {
            const light = POLL_LIGHT.exec(body);
            if (light) this.pollLights.push(Number(light[1]));
            return body;
        }};
    }

    // What the sprite says next that matches `pattern`.
    nextSay (pattern) {
        return new Promise((resolve, reject) => {
            const waiter = text => {
                if (!pattern.test(text)) return;
                clearTimeout(timer);
                this._sayWaiters.delete(waiter);
                resolve(text);
            };
            const timer = setTimeout(() => {
                this._sayWaiters.delete(waiter);
                reject(new Error(`the sprite did not say ${pattern} within ${SAY_BOUND_MS} ms; ` +
                    `it said: ${JSON.stringify(this.says.slice(-5))}`));
            }, SAY_BOUND_MS);
            this._sayWaiters.add(waiter);
        });
    }

    quit () {
        if (this.vm) this.vm.quit();
    }
}

// The next packet from a block from line `from` of the buggy's trace on, under one bound: the
// link's requests go on as long as the extension polls.
async function nextCommandPacket (sim, from) {
    const {index} = await sim.waitForLine(COMMAND_PACKET, {from});
    return sim.events(index)[0];
}

// The green flag: the packets reach the buggy in the script's order, each block after a move
// only once the robot has acknowledged it, and after the note only once it has sounded.
async function greenFlagDrivesTheRobot (run, sim) {
    const from = sim.lines.length;
    run.vm.greenFlag();
    const received = [];
    let at = from;
    while (received.length < GREEN_FLAG_PACKETS.length) {
        const next = await nextCommandPacket(sim, at);
        received.push(next);
        at = next.index + 1;
    }
    assert.deepEqual(received.map(event => event.packet),
        GREEN_FLAG_PACKETS.map(expected => expected.packet),
        `the buggy received ${JSON.stringify(received.map(event => event.packet))}`);

    const acknowledgements = sim.events(from).filter(event => event.kind === 'acknowledging');
    GREEN_FLAG_PACKETS.forEach((expected, i) => {
        const sent = received[i];
        const next = received[i + 1];
        if (expected.waitsForRobot) {
            const acknowledged = acknowledgements.find(event => event.index > sent.index);
            assert.ok(acknowledged && acknowledged.index < next.index,
                `the block after "${expected.block}" ran before the robot acknowledged it`);
            assert.ok(next.time > acknowledged.time);
        }
        if (expected.noteMs) {
            assert.ok(next.time - sent.time >= BigInt(expected.noteMs) * 1000000n,
                `the block after "${expected.block}" ran ` +
                `${(next.time - sent.time) / 1000000n} ms after it`);
        }
    });
    assert.deepEqual(run.strayRequests, []);
}

async function stopSignStopsTheRobot (run, sim) {
    const from = sim.lines.length;
    run.vm.stopAll();
    const stop = await nextCommandPacket(sim, from);
    assert.equal(stop.packet, '00 05 00 00 00 00');
}

describe('the Scratch 3 template in scratch-vm, through Norvane', () => {
    let sim = null;
    let norvane = null;
    const run = new TemplateRun();

    before(async () => {
        sim = await Sim.start();
        norvane = await Norvane.start({robotPort: sim.port});
        run.norvaneUrl = norvane.url;
        await run.load(process.env.NORVANE_TEMPLATE_SB3);
    });

    after(async () => {
        run.quit();
        const stopping = [norvane, sim].filter(program => program).map(program => program.stop());
        await Promise.all(stopping);
    });

    test('loads the extension from the data: URL the template carries, with every block the ' +
         'template uses', () => {
        const {project, vm, extensionInfo} = run;
        assert.deepEqual(run.loaderCalls, ['norvane']);
        assert.match(project.extensionURLs.norvane, /^data:application\/javascript;base64,/);
        assert.ok(vm.extensionManager.isExtensionLoaded('norvane'));
        assert.equal(extensionInfo.id, 'norvane');

        const declared = new Map(extensionInfo.blocks
            .filter(block => typeof block === 'object')
            .map(block => [block.opcode, block]));
        let robotBlocks = 0;
        for (const target of project.targets) {
            for (const [id, block] of Object.entries(target.blocks)) {
                const [prefix, ...rest] = block.opcode.split('_');
                if (prefix !== 'norvane') continue;
                robotBlocks++;
                if (rest[0] === 'menu') {
                    const menu = extensionInfo.menus[rest[1]];
                    assert.ok(menu, `${id}: the extension has no menu ${rest[1]}`);
                    const values = menu.items.map(item =>
                        (typeof item === 'object' ? item.value : item));
                    assert.ok(values.includes(block.fields[rest[1]][0]),
                        `${id}: ${block.fields[rest[1]][0]} is not in the menu ${rest[1]}`);
                    continue;
                }
                const info = declared.get(rest.join('_'));
                assert.ok(info, `${id}: the extension has no block ${block.opcode}`);
                assert.deepEqual(Object.keys(block.inputs).sort(),
                    Object.keys(info.arguments || {}).sort(),
                    `${id}: the inputs of ${block.opcode}`);
                assert.equal(typeof vm.runtime._primitives[block.opcode], 'function',
                    `the VM cannot run ${block.opcode}`);
            }
        }
        assert.ok(robotBlocks > 0, 'the template uses no robot block');

        // Every costume came out of the archive under the name the project gives it.
        for (const target of vm.runtime.targets) {
            for (const costume of target.getCostumes()) {
                assert.ok(costume.asset,
                    `${target.getName()}: costume ${costume.name} did not load`);
                assert.equal(costume.asset.assetId, costume.assetId);
            }
        }
    });

    test('the green flag drives the robot block by block, a move holding its script until the ' +
         'robot has acknowledged it', () => greenFlagDrivesTheRobot(run, sim));

    test('the sprite says the light sensor\'s value of the last poll answer', async () => {
        const said = await run.nextSay(/^light: /);
        assert.ok(run.pollLights.length > 0, 'no poll answer carried the light sensor');
        assert.equal(Number(said.slice('light: '.length)), run.pollLights.at(-1),
            `the sprite says "${said}"; the polls said ${run.pollLights.slice(-5)}`);
    });

    test('the stop sign stops the robot', () => stopSignStopsTheRobot(run, sim));

    test('without Norvane, the sprite says so in plain words', async () => {
        await norvane.stop();
        run.vm.greenFlag();
        assert.equal(await run.nextSay(/Norvane/), NOT_ANSWERING);
        run.vm.stopAll();
        assert.deepEqual(run.strayRequests, []);
    });
});

// A Chromebook: no Norvane, and the browser's serial port to the robot over Bluetooth.
describe('the same template in scratch-vm, over Bluetooth in the browser', () => {
    let sim = null;
    let transport = null;
    let serial = null;
    const run = new TemplateRun();

    before(async () => {
        sim = await Sim.start(['--in-order']);
        transport = tcpTransport(sim.port);
        serial = makeSerialStandIn(transport);
        // Node.js from version 21 has a navigator of its own, without serial ports.
        Object.defineProperty(globalThis, 'navigator',
            {value: {serial}, configurable: true, writable: true});
        await run.load(process.env.NORVANE_TEMPLATE_SB3);
    });

    after(async () => {
        run.quit();
        delete globalThis.navigator;
        if (sim) await sim.stop();
    });

    test('"Connect robot" opens the chooser of Bluetooth serial ports and the robot\'s port',
        async () => {
            const buttons = run.extensionInfo.blocks.filter(block => block.blockType === 'button');
            assert.deepEqual(buttons.map(button => button.text),
                ['Connect robot', 'Disconnect robot']);
            // Norvane is not there: the sprite says so, and what to do.
            run.vm.greenFlag();
            assert.equal(await run.nextSay(/Norvane/), NOT_ANSWERING + ' Without Norvane, press ' +
                '"Connect robot" among the robot blocks to drive the robot over Bluetooth in ' +
                'this browser.');
            run.vm.stopAll();
            run.extension[buttons[0].func]();
            await sim.waitForLine(/ received 00 1a$/);
            assert.deepEqual(serial.requests, [{
                filters: [{bluetoothServiceClassId: '00001101-0000-1000-8000-00805f9b34fb'}],
                allowedBluetoothServiceClassIds: ['00001101-0000-1000-8000-00805f9b34fb']
            }]);
            assert.equal(serial.port.opened, 1);
        });

    test('the green flag drives the robot block by block, a move holding its script until the ' +
         'robot has acknowledged it, and nothing goes to Norvane', async () => {
        // A poll on its way when the robot was connected may still end.
        await new Promise(resolve => setImmediate(resolve));
        const asked = run.norvaneRequests;
        await greenFlagDrivesTheRobot(run, sim);
        assert.equal(run.norvaneRequests, asked);
    });

    test('the sprite says the light sensor\'s value of the last frame', async () => {
        // The sprite says the value of the last frame that came before it speaks, among the
        // frames that come while the script reads the sensor.
        const {received} = transport.connections[0];
        const from = received.length;
        await until(() => frameLights(received.slice(from)).length > 0, 'a frame');
        const said = await run.nextSay(/^light: /);
        const lights = frameLights(received.slice(from));
        assert.equal(Number(said.slice('light: '.length)), lights.at(-1),
            `the sprite says "${said}"; the frames said ${lights.slice(-5)}`);
    });

    test('the stop sign stops the robot', () => stopSignStopsTheRobot(run, sim));
});
