// Name: Zembrolitavance
// ID: norvane
// Description: Drive a Zembrolitavance buggy through Norvane, or over Bluetooth in Chrome and Edge.
// License: MIT

// The blocks reach the robot one of two ways, and mean the same either way: through Norvane,
// which serves them as it serves the Scratch 2 editor, or, where the browser has Bluetooth
// serial ports and the user has pressed "Connect robot" (a Chromebook, where nothing can be
// installed), over Bluetooth in this browser. Load this file without the sandbox: a sandboxed
// extension's requests carry no origin that Norvane could tell from any other web page's, and
// the sandbox has no serial ports.

(function (Scratch) {
    'use strict';

    // Both lines are written in by make_extension.py: the blocks from robot_blocks.py, and the
    // port Norvane listens on.
    const CATALOGUE = {id: 'norvane', name: 'Zembrolitavance', commands: [], reporters: [], menus: {}, buttons: [], apiVersionKey: 'GetAPIVersion', switchKey: 'ReadSwitch', links: {}, problems: {}, robot: {}, bounds: {}}; // make_extension.py: catalogue
    const PORT = 50505; // make_extension.py: port

    const Cast = Scratch.Cast;
    const unsandboxed = Boolean(Scratch.extensions && Scratch.extensions.unsandboxed);
    // Chrome and Edge have Bluetooth serial ports; the editor's sandbox does not let a page use
    // them, and nor does a frame that its page has not allowed them.
    const serial = (() => {
        if (!unsandboxed || typeof navigator === 'undefined' || !navigator.serial) return null;
        const policy = typeof document !== 'undefined' &&
            (document.permissionsPolicy || document.featurePolicy);
        if (policy && typeof policy.allowsFeature === 'function' &&
            !policy.allowsFeature('serial')) {
            return null;
        }
        return navigator.serial;
    })();

    // A script that reads a sensor in a loop wants fresh values for as long as it reads.
    const SENSOR_READ_KEEPS_POLLS_BUSY_MS = 2000;
    const HINT_BLUETOOTH = serial ? CATALOGUE.problems.bluetoothHint : '';

    // make_extension.py: include robot_packets.js
    // make_extension.py: include robot_stream.js
    // make_extension.py: include direct_link.js
    // make_extension.py: include norvane_way.js
    // make_extension.py: include bluetooth_way.js

    // SetMotors 0 0, what the stop sign means for a moving robot.
    function stopPacket () {
        const wheels = CATALOGUE.commands.find(block => block.role === 'wheels');
        const args = {};
        for (const argument of wheels.arguments) args[argument.name] = 0;
        return encodePacket(wheels, args);
    }

    class NorvaneExtension {
        constructor () {
            // A block that ended without doing its work, until a later one does.
            this._blockProblem = '';
            this._lastSensorRead = -Infinity;
            this._norvane = new NorvaneWay(() => this._pollsBusy(), HINT_BLUETOOTH);
            this._bluetooth = null;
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
                runtime.on('PROJECT_RUN_START', () => this._wake());
            }
            if (!serial) {
                this._norvane.start();
                return;
            }
            const link = new DirectLink({
                robot: CATALOGUE.robot,
                stopPacket: stopPacket(),
                // Called as the clock's methods, which a browser's own timers refuse to be.
                clock: {
                    now: () => Date.now(),
                    setTimeout: (callback, delay) => setTimeout(callback, delay),
                    clearTimeout: id => clearTimeout(id)
                }
            });
            this._bluetooth = new BluetoothWay(serial, link, () => this._pollsBusy());
            // A robot the user connected before is reached the same way again; Norvane is not
            // asked meanwhile, so that its page's prompt does not come up for nothing.
            this._bluetooth.reuseGranted().then(() => {
                if (!this._inBrowser()) this._norvane.start();
            });
            // A page that goes away leaves the robot where nobody can stop it.
            if (typeof addEventListener === 'function') {
                addEventListener('pagehide', () => link.stopEverything());
            }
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
            const describe = (block, type) => {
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
            const buttons = this._bluetooth ? CATALOGUE.buttons.map(button => ({
                blockType: Scratch.BlockType.BUTTON, func: button.func, text: button.text
            })).concat(['---']) : [];
            return {
                id: CATALOGUE.id,
                name: CATALOGUE.name,
                color1: '#2f80ed',
                color2: '#2566c0',
                color3: '#1b4d91',
                blocks: buttons
                    .concat(CATALOGUE.commands
                        .map(block => describe(block, Scratch.BlockType.COMMAND)))
                    .concat(['---'])
                    .concat(CATALOGUE.reporters.map(block =>
                        describe(block, blockType[block.blockType]))),
                // A copy: the editor may keep and change what it is given.
                menus: JSON.parse(JSON.stringify(CATALOGUE.menus))
            };
        }

        connectRobot () {
            if (this._bluetooth) {
                this._bluetooth.choose().then(() => this._switchWays());
            }
        }

        disconnectRobot () {
            if (this._bluetooth && this._bluetooth.port) {
                this._bluetooth.letGo();
                this._switchWays();
            }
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
            return this._inBrowser() ? this._bluetooth.connected() : this._norvane.connected();
        }

        problem () {
            if (this._inBrowser()) return this._bluetooth.problem() || this._blockProblem;
            // The chooser closed without a robot: what to do, unless Norvane drives one.
            const chooser = this._bluetooth ? this._bluetooth.chooserProblem : '';
            if (chooser && !this._norvane.connected()) return chooser;
            return this._norvane.problem() || this._blockProblem;
        }

        robotLink () {
            if (this._inBrowser()) return CATALOGUE.links.browser;
            return this._norvane.reachable ? CATALOGUE.links.norvane : '';
        }

        // The blocks go over Bluetooth in this browser once the user has chosen a port there,
        // until "Disconnect robot"; through Norvane otherwise.
        _inBrowser () {
            return this._bluetooth !== null && this._bluetooth.port !== null;
        }

        _switchWays () {
            if (this._inBrowser()) {
                this._norvane.pause();
            } else {
                this._norvane.start();
            }
        }

        // A menu item's value is its poll key; a reporter dropped into the menu may give the key
        // or the text the menu shows.
        _sensorKey (value) {
            return this._sensorKeys.get(Cast.toString(value).trim().toLowerCase());
        }

        _read (key) {
            this._lastSensorRead = Date.now();
            this._wake();
            const values = this._inBrowser() ? this._bluetooth.values() : this._norvane.values;
            const value = key === undefined ? undefined : values[key];
            return value === undefined ? 0 : value;
        }

        _command (block, args) {
            this._wake();
            if (!this._inBrowser()) {
                return this._norvane.command(block, args).then(problem => {
                    this._blockProblem = problem;
                });
            }
            const link = this._bluetooth.link;
            link.editorAsked();
            return link.send(robotCommand(block, args)).then(why => {
                this._blockProblem = why === LINK_NOT_ACKNOWLEDGED ?
                    'The robot did not acknowledge "' + describeBlock(block, args) +
                        '" within ' + DIRECT_BOUNDS.acknowledgementMs / 1000 + ' seconds.' :
                    '';
            });
        }

        _resetAll () {
            this._blockProblem = '';
            if (this._inBrowser()) {
                this._bluetooth.link.stopEverything();
            } else {
                this._norvane.reset();
            }
        }

        _wake () {
            this._norvane.wake();
            if (this._bluetooth) this._bluetooth.wake();
        }

        _pollsBusy () {
            const vm = Scratch.vm;
            const running = Boolean(vm && vm.runtime && vm.runtime.threads &&
                                    vm.runtime.threads.length > 0);
            return running || this._norvane.commandsPending() ||
                (this._bluetooth !== null && this._bluetooth.link.movesOutstanding) ||
                Date.now() - this._lastSensorRead < SENSOR_READ_KEEPS_POLLS_BUSY_MS;
        }
    }

    Scratch.extensions.register(new NorvaneExtension());
})(Scratch);
