// The blocks over Bluetooth in this browser, where Norvane cannot run (a Chromebook): Chrome and
// Edge open a paired device's Bluetooth serial port (RFCOMM) through Web Serial, and the
// extension drives the robot itself (direct_link.js). The browser remembers the port the user
// chose; it is opened again without the chooser when the project loads and whenever the robot
// comes back in range, until the user presses "Disconnect robot".

// The serial port profile's service class, which the robot's Bluetooth serial port offers.
const SERIAL_PORT_PROFILE = '00001101-0000-1000-8000-00805f9b34fb';
// A Bluetooth serial port has no line speed, but opening one needs a figure.
const BAUD_RATE = 115200;
// As Norvane tries a lost robot again.
const REOPEN_MS = CATALOGUE.bounds.reopenMs;
// Opening reaches out to the robot over the air; one that has not answered by then is out of
// reach, as Norvane's connect deadline has it, though the browser may still be trying.
const OPEN_BOUND_MS = CATALOGUE.bounds.openMs;

const PROBLEM_CONNECTING = 'Connecting to the robot over Bluetooth in this browser...';
const PROBLEM_OUT_OF_REACH = problemText('outOfReach');
const PROBLEM_SILENT_ROBOT =
    'The robot does not answer over Bluetooth in this browser. Check that it is switched on ' +
    'and running its Bluetooth program.';
const PROBLEM_NOT_CHOSEN = problemText('notChosen');
const PROBLEM_PORTS_REFUSED =
    'The browser does not let this page use Bluetooth serial ports. Load the robot blocks ' +
    'without the sandbox, or start Norvane on this computer.';

function isRobotPort (port) {
    const info = typeof port.getInfo === 'function' ? port.getInfo() : {};
    const service = info && info.bluetoothServiceClassId;
    return service === 0x1101 || String(service).toLowerCase() === SERIAL_PORT_PROFILE;
}

class BluetoothWay {
    // `serial`: the browser's navigator.serial; `busy()` tells whether something may be looking
    // at the robot now.
    constructor (serial, link, busy) {
        this._serial = serial;
        this.link = link;
        this._busy = busy;
        this.port = null;
        // '' without a port, then 'opening', 'open', 'away' (out of reach) or 'silent' (it did
        // not answer); it is tried again from the last two.
        this.state = '';
        this._opening = false;
        // Why the last chooser gave no port, in plain words; '' when it gave one.
        this.chooserProblem = '';
        this._reopenTimer = null;
        this._tickTimer = null;
        this._tickDelay = 0;
        this._values = Object.create(null);
        this._valuesOf = null;
        link.onLost = why => this._lost(why);
        this._onConnect = () => this._open();
        this._onDisconnect = () => this.link.lose();
    }

    // Opens the browser's chooser of paired Bluetooth serial ports; called inside the user's
    // click, as the browser requires.
    choose () {
        this.chooserProblem = '';
        let chosen;
        try {
            chosen = Promise.resolve(this._serial.requestPort({
                filters: [{bluetoothServiceClassId: SERIAL_PORT_PROFILE}],
                allowedBluetoothServiceClassIds: [SERIAL_PORT_PROFILE]
            }));
        } catch (error) {
            chosen = Promise.reject(error);
        }
        return chosen.then(port => this.use(port), error => {
            // The user closed the chooser, or no paired device offers a serial port.
            this.chooserProblem = error && error.name === 'NotFoundError' ?
                PROBLEM_NOT_CHOSEN : PROBLEM_PORTS_REFUSED;
        });
    }

    // The robot's port that the user chose before, if the browser still grants it.
    reuseGranted () {
        let ports;
        try {
            ports = Promise.resolve(this._serial.getPorts());
        } catch (error) {
            ports = Promise.reject(error);
        }
        return ports.then(granted => {
            const port = granted.find(isRobotPort);
            if (port && !this.port) this.use(port);
        }, () => {});
    }

    use (port) {
        if (this.port === port) return;
        if (this.port) this.letGo();
        this.port = port;
        port.addEventListener('connect', this._onConnect);
        port.addEventListener('disconnect', this._onDisconnect);
        this._open();
        this._tick();
    }

    // "Disconnect robot": the motors stop, the port closes, and the browser forgets it, so that
    // the next project does not open it again.
    letGo () {
        const port = this.port;
        if (!port) return Promise.resolve();
        this.port = null;
        this.state = '';
        clearTimeout(this._reopenTimer);
        clearTimeout(this._tickTimer);
        this._tickTimer = null;
        port.removeEventListener('connect', this._onConnect);
        port.removeEventListener('disconnect', this._onDisconnect);
        const ignore = () => {};
        return this.link.detach()
            .then(() => port.close()).catch(ignore)
            .then(() => (typeof port.forget === 'function' ? port.forget() : undefined))
            .catch(ignore);
    }

    connected () {
        return this.link.ready;
    }

    problem () {
        if (this.port === null) return this.chooserProblem;
        if (this.state === 'silent') return PROBLEM_SILENT_ROBOT;
        if (this.state === 'away' || (this.state === 'open' && !this.link.attached)) {
            return PROBLEM_OUT_OF_REACH;
        }
        return this.link.ready ? '' : PROBLEM_CONNECTING;
    }

    // The last frame's values by the keys of the poll answer, and the version.
    values () {
        const link = this.link;
        if (this._valuesOf !== link.frameAt || this._values[CATALOGUE.apiVersionKey] !==
            link.version) {
            const values = Object.create(null);
            const items = CATALOGUE.menus.sensors.items;
            if (link.slots) items.forEach((item, slot) => {
                values[item.value] = link.slots[slot];
            });
            values[CATALOGUE.apiVersionKey] = link.version;
            this._values = values;
            this._valuesOf = link.frameAt;
        }
        return this._values;
    }

    // Something wants fresh values now: an idle wait is cut short.
    wake () {
        if (this._tickTimer === null || this._tickDelay !== POLL_IDLE_MS) return;
        clearTimeout(this._tickTimer);
        this._scheduleTick(POLL_BUSY_MS);
    }

    // The poller of this way, at the rates of Norvane's: it asks for fresh values, and counts
    // as something that asks, which keeps the silence stop away while the page runs.
    _tick () {
        this._tickTimer = null;
        if (this.port === null) return;
        this.link.editorAsked();
        this.link.requestFrame();
        this._scheduleTick(this._busy() ? POLL_BUSY_MS : POLL_IDLE_MS);
    }

    _scheduleTick (delay) {
        this._tickDelay = delay;
        this._tickTimer = setTimeout(() => this._tick(), delay);
    }

    _open () {
        const port = this.port;
        if (!port || this._opening || this.link.attached) return;
        clearTimeout(this._reopenTimer);
        this._opening = true;
        this.state = 'opening';
        const bound = setTimeout(() => {
            if (this.port === port && this._opening) this.state = 'away';
        }, OPEN_BOUND_MS);
        let opened;
        try {
            opened = Promise.resolve(port.open({baudRate: BAUD_RATE}));
        } catch (error) {
            opened = Promise.reject(error);
        }
        opened.then(() => {
            clearTimeout(bound);
            this._opening = false;
            if (this.port !== port) {
                port.close().catch(() => {});
                return;
            }
            this.state = 'open';
            this.link.attach({readable: port.readable, writable: port.writable});
        }, () => {
            clearTimeout(bound);
            this._opening = false;
            if (this.port !== port) return;
            this.state = 'away';
            // A port left open by a stream that failed cannot be opened before it is closed.
            port.close().catch(() => {}).then(() => this._reopenLater());
        });
    }

    // The link's stream has ended by itself (the robot went out of range or was switched off),
    // or the robot did not answer its version.
    _lost (why) {
        const port = this.port;
        if (!port) return;
        this.state = why === LINK_SILENT ? 'silent' : 'away';
        port.close().catch(() => {}).then(() => this._reopenLater());
    }

    _reopenLater () {
        clearTimeout(this._reopenTimer);
        if (this.port === null) return;
        this._reopenTimer = setTimeout(() => this._open(), REOPEN_MS);
    }
}
