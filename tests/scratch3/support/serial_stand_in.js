'use strict';

// A stand-in for the browser's navigator.serial at the API boundary the extension uses:
// requestPort and getPorts, and the robot's SerialPort with getInfo, open, readable, writable,
// close, forget, connected and its connect and disconnect events. Its port carries the bytes to
// and from a robot through a transport: in Node a TCP connection to norvane-sim
// (tcpTransport), in Chromium the browser test's bindings to one. The one function serves both:
// the browser test puts its text into the page, so it uses only what Node and the page both
// have (EventTarget, DOMException, the streams).
//
// What the browser would do, the stand-in does: the chooser opens only inside a user's click
// where the page can tell (navigator.userActivation), a port opens once, a port whose streams
// are locked does not close, and when the robot goes out of range the streams fail with a
// NetworkError and the port says "disconnect". It does not say "connect" when the robot comes
// back: Chrome does not scan for Bluetooth devices, so only opening the port again finds it.
//
// transport.connect() resolves with a connection: read() resolves with the next bytes from the
// robot, or null once its end has closed; write(bytes) resolves once they are on their way;
// close() ends it.
function makeSerialStandIn (transport) {
    const SERIAL_PORT_PROFILE = '00001101-0000-1000-8000-00805f9b34fb';

    class StandInPort extends EventTarget {
        constructor () {
            super();
            this.readable = null;
            this.writable = null;
            this.opened = 0;
            this.forgotten = false;
            this.inRange = true;
            this._connection = null;
        }

        getInfo () {
            return {bluetoothServiceClassId: SERIAL_PORT_PROFILE};
        }

        get connected () {
            return this._connection !== null;
        }

        async open (options) {
            if (!options || !options.baudRate) {
                throw new TypeError('Failed to execute \'open\' on \'SerialPort\': required ' +
                    'member baudRate is undefined.');
            }
            if (this._connection !== null) {
                throw new DOMException('The port is already open.', 'InvalidStateError');
            }
            if (!this.inRange || this.forgotten) {
                throw new DOMException('Failed to open serial port.', 'NetworkError');
            }
            const connection = await transport.connect();
            this._connection = connection;
            this.opened++;
            const lost = () => new DOMException('The device has been lost.', 'NetworkError');
            this.readable = new ReadableStream({
                pull: async controller => {
                    const bytes = await connection.read();
                    if (bytes === null) {
                        controller.error(lost());
                        this._gone(connection);
                    } else {
                        controller.enqueue(bytes);
                    }
                }
            }, {highWaterMark: 0});
            this.writable = new WritableStream({
                write: chunk => (this._connection === connection ?
                    connection.write(chunk) : Promise.reject(lost()))
            });
        }

        async close () {
            if (this._connection === null) {
                throw new DOMException('The port is already closed.', 'InvalidStateError');
            }
            const locked = stream => stream !== null && stream.locked;
            if (locked(this.readable) || locked(this.writable)) {
                throw new TypeError('Failed to execute \'close\' on \'SerialPort\': Cannot ' +
                    'cancel a locked stream');
            }
            const connection = this._connection;
            this._connection = null;
            this.readable = null;
            this.writable = null;
            connection.close();
        }

        async forget () {
            this.forgotten = true;
            if (this._connection !== null) {
                this._connection.close();
                this._gone(this._connection);
            }
        }

        // The test's hand: the robot leaves the radio's range, or comes back.
        outOfRange () {
            this.inRange = false;
            const connection = this._connection;
            if (connection !== null) {
                connection.close();
                this._gone(connection);
            }
        }

        backInRange () {
            this.inRange = true;
        }

        _gone (connection) {
            if (this._connection !== connection) return;
            this._connection = null;
            this.readable = null;
            this.writable = null;
            this.dispatchEvent(new Event('disconnect'));
        }
    }

    class StandInSerial extends EventTarget {
        constructor () {
            super();
            this.port = new StandInPort();
            // What the user does in the chooser: 'robot' chooses the robot, 'cancel' closes it.
            this.chooser = 'robot';
            this.requests = [];
            this._granted = false;
        }

        // A port the user chose in an earlier visit of the page.
        grantBefore () {
            this._granted = true;
        }

        async requestPort (options) {
            this.requests.push(JSON.parse(JSON.stringify(options)));
            const activation = typeof navigator !== 'undefined' ? navigator.userActivation : null;
            if (activation && !activation.isActive) {
                throw new DOMException('Must be handling a user gesture to show a permission ' +
                    'request.', 'SecurityError');
            }
            if (this.chooser !== 'robot') {
                throw new DOMException('No port selected by the user.', 'NotFoundError');
            }
            this._granted = true;
            this.port.forgotten = false;
            return this.port;
        }

        async getPorts () {
            return this._granted && !this.port.forgotten ? [this.port] : [];
        }
    }

    return new StandInSerial();
}

// In Node: each open of the port is a TCP connection to the robot at 127.0.0.1:`port`. The
// test may put bytes of its own in front of what the robot sends next (a stray byte).
function tcpTransport (robotPort) {
    const net = require('node:net');
    const transport = {
        connections: [],
        strayBytes: null,
        connect: () => new Promise((resolve, reject) => {
            const socket = net.connect(robotPort, '127.0.0.1');
            socket.setNoDelay(true);
            socket.once('error', reject);
            socket.once('connect', () => {
                socket.off('error', reject);
                const connection = socketConnection(socket, transport);
                transport.connections.push(connection);
                resolve(connection);
            });
        })
    };
    return transport;
}

function socketConnection (socket, transport) {
    // Everything the robot has sent on this connection, as the test may read it.
    const received = [];
    const chunks = [];
    let reader = null;
    let ended = false;
    const deliver = chunk => {
        if (reader) {
            const resolve = reader;
            reader = null;
            resolve(chunk);
        } else {
            chunks.push(chunk);
        }
    };
    socket.on('data', data => {
        received.push(...data);
        let bytes = Uint8Array.from(data);
        if (transport.strayBytes) {
            bytes = Uint8Array.from([...transport.strayBytes, ...bytes]);
            transport.strayBytes = null;
        }
        deliver(bytes);
    });
    socket.on('error', () => {});
    socket.on('close', () => {
        ended = true;
        deliver(null);
    });
    return {
        socket,
        received,
        read: () => {
            if (chunks.length > 0) return Promise.resolve(chunks.shift());
            if (ended) return Promise.resolve(null);
            return new Promise(resolve => {
                reader = resolve;
            });
        },
        write: bytes => new Promise((resolve, reject) => {
            if (ended) {
                reject(new Error('the robot has closed its end'));
                return;
            }
            socket.write(Buffer.from(bytes), error => (error ? reject(error) : resolve()));
        }),
        // Bytes of the test's own, as a read of their own between the robot's messages.
        inject: bytes => deliver(Uint8Array.from(bytes)),
        close: () => socket.destroy()
    };
}

module.exports = {makeSerialStandIn, tcpTransport};
