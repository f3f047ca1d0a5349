'use strict';

// The Scratch 3 template in Scratch's own virtual machine, with the extension it carries loaded
// as TurboWarp loads an extension that it runs without its sandbox. Its green-flag script drives
// the virtual buggy through a headless norvane: the packets reach the robot byte for byte and in
// the script's order, a move holds its script until the robot has acknowledged it, the sprite
// says the light sensor's value, the stop sign stops the robot, and without Norvane the sprite
// says what is wrong.
//
// ctest gives the files through the environment: NORVANE_TEMPLATE_SB3, the template;
// SCRATCH3_PACKAGES, where npm installed scratch-vm; and what support/programs.js reads.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const nodeVm = require('node:vm');
const {after, before, describe, test} = require('node:test');

const {Norvane, Sim, editorFetch} = require('./support/programs');

const packages = process.env.SCRATCH3_PACKAGES || '';
if (!fs.existsSync(path.join(packages, 'installed-lock.sha256'))) {
    // The install test says why; the tests that need the packages are skipped with it.
    console.log(`scratch-vm not installed: nothing in "${packages}" (see scratch3_npm_install)`);
    process.exit(0);
}
const modules = path.join(packages, 'node_modules');
const VirtualMachine = require(path.join(modules, 'scratch-vm'));
const {ScratchStorage} = require(path.join(modules, 'scratch-storage'));
const parseProject = require(path.join(modules, 'scratch-parser'));
// TurboWarp hands extensions the VM's own Cast; this VM's bundle does not export it.
const Cast = require(path.join(modules, 'scratch-vm', 'src', 'util', 'cast.js'));

// Where the template's extension sends its requests. The test's norvane listens on a port the
// system chose, and the extension's fetch, which the editor provides, takes them there.
const EXTENSION_NORVANE = 'http://127.0.0.1:50505';
const NOT_ANSWERING =
    'No answer from Norvane at http://127.0.0.1:50505. Start Norvane on this computer; ' +
    'if it is running, its log says why it turned this page away.';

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
// The light sensor reads a little differently each time: two readings at rest differ by this
// much at most.
const LIGHT_NOISE = 16;
const SAY_BOUND_MS = 10000;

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

describe('the Scratch 3 template in scratch-vm', () => {
    const templateFile = process.env.NORVANE_TEMPLATE_SB3;
    let sim = null;
    let norvane = null;
    let vm = null;
    let project = null;
    let extensionInfo = null;
    const loaderCalls = [];
    const strayRequests = [];
    const says = [];
    const sayWaiters = new Set();

    // The next packet from a block from line `from` of the trace on, under one bound: the
    // link's requests go on as long as the extension polls.
    async function nextCommandPacket (from) {
        const {index} = await sim.waitForLine(COMMAND_PACKET, {from});
        return sim.events(index)[0];
    }

    // What the sprite says next that matches `pattern`.
    function nextSay (pattern) {
        return new Promise((resolve, reject) => {
            const waiter = text => {
                if (!pattern.test(text)) return;
                clearTimeout(timer);
                sayWaiters.delete(waiter);
                resolve(text);
            };
            const timer = setTimeout(() => {
                sayWaiters.delete(waiter);
                reject(new Error(`the sprite did not say ${pattern} within ${SAY_BOUND_MS} ms; ` +
                    `it said: ${JSON.stringify(says.slice(-5))}`));
            }, SAY_BOUND_MS);
            sayWaiters.add(waiter);
        });
    }

    // The editor's fetch for the extension, which goes to the test's norvane; anything else the
    // extension asks for is refused and noted.
    function scratchFetch (url, options) {
        const text = String(url);
        if (!text.startsWith(EXTENSION_NORVANE + '/')) {
            strayRequests.push(text);
            return Promise.reject(
                new TypeError(`the test lets the extension reach only ${EXTENSION_NORVANE}`));
        }
        return editorFetch(norvane.url + text.slice(EXTENSION_NORVANE.length), options);
    }

    // As TurboWarp runs an extension without its sandbox: the script in the page itself, with a
    // global Scratch that gives it the VM.
    function runUnsandboxed (source) {
        globalThis.Scratch = {
            ArgumentType: VirtualMachine.ArgumentType,
            BlockType: VirtualMachine.BlockType,
            Cast,
            vm,
            fetch: scratchFetch,
            extensions: {
                unsandboxed: true,
                register: extension => {
                    extensionInfo = extension.getInfo();
                    const manager = vm.extensionManager;
                    const serviceName = manager._registerInternalExtension(extension);
                    manager._loadedExtensions.set(extensionInfo.id, serviceName);
                }
            }
        };
        nodeVm.runInThisContext(source, {filename: 'norvane.js'});
    }

    before(async () => {
        const buffer = fs.readFileSync(templateFile);
        project = await readProject(buffer);
        sim = await Sim.start();
        norvane = await Norvane.start({robotPort: sim.port});

        vm = new VirtualMachine();
        vm.attachStorage(new ScratchStorage());
        vm.runtime.on('SAY', (target, type, text) => {
            says.push(text);
            for (const waiter of sayWaiters) waiter(String(text));
        });
        // The VM asks for each extension that the project's blocks use and it does not have.
        // TurboWarp's VM names it by the URL that the project keeps for it; this one by its
        // id, which the project maps to the same URL.
        vm.extensionManager.loadExtensionURL = async idOrUrl => {
            loaderCalls.push(idOrUrl);
            const url = (project.extensionURLs || {})[idOrUrl] || idOrUrl;
            const response = await fetch(url);
            runUnsandboxed(await response.text());
        };
        await vm.loadProject(buffer);
        vm.start();
    });

    after(async () => {
        if (vm) vm.quit();
        const stopping = [norvane, sim].filter(program => program).map(program => program.stop());
        await Promise.all(stopping);
    });

    test('loads the extension from the data: URL the template carries, with every block the ' +
         'template uses', () => {
        assert.deepEqual(loaderCalls, ['norvane']);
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
         'robot has acknowledged it', async () => {
        const from = sim.lines.length;
        vm.greenFlag();
        const received = [];
        let at = from;
        while (received.length < GREEN_FLAG_PACKETS.length) {
            const next = await nextCommandPacket(at);
            received.push(next);
            at = next.index + 1;
        }
        assert.deepEqual(received.map(event => event.packet),
            GREEN_FLAG_PACKETS.map(expected => expected.packet));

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
        assert.deepEqual(strayRequests, []);
    });

    test('the sprite says the light sensor\'s value', async () => {
        // The script has ended and the buggy stands still.
        const poll = await norvane.get('/poll');
        const line = poll.split('\n').find(entry => entry.startsWith('ReadLight '));
        assert.ok(line, `the poll answer has no light sensor:\n${poll}`);
        const polled = Number(line.split(' ')[1]);
        const said = await nextSay(/^light: /);
        const value = Number(said.slice('light: '.length));
        assert.ok(Math.abs(value - polled) <= LIGHT_NOISE,
            `the sprite says "${said}", the robot's light sensor reads ${polled}`);
    });

    test('the stop sign stops the robot', async () => {
        const from = sim.lines.length;
        vm.stopAll();
        const stop = await nextCommandPacket(from);
        assert.equal(stop.packet, '00 05 00 00 00 00');
    });

    test('without Norvane, the sprite says so in plain words', async () => {
        await norvane.stop();
        vm.greenFlag();
        assert.equal(await nextSay(/Norvane/), NOT_ANSWERING);
        vm.stopAll();
        assert.deepEqual(strayRequests, []);
    });
});
