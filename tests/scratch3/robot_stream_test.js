'use strict';

// The extension's reader of the robot's stream (bridge/blocks/robot_stream.js), which its link
// over Bluetooth reads the robot with, as Norvane does: byte streams, cut into reads that come
// at given times, and the messages they must give. And the frame's decoding into the slots.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {test} = require('node:test');

const {builtCatalogue, loadBlocks} = require('./support/blocks');

const ROBOT = builtCatalogue().robot;
const {RobotStreamReader, decodeFrame} =
    loadBlocks(['robot_stream.js'], ['RobotStreamReader', 'decodeFrame']);

// A frame of 32 bytes whose byte 2 is `tag`, the others after the marker 0x01.
function frame (tag) {
    const bytes = new Array(32).fill(0x01);
    bytes[0] = 0xA5;
    bytes[2] = tag;
    return bytes;
}

// Messages as the table writes them, and the bytes dropped.
function shown (messages) {
    let events = '';
    let dropped = 0;
    for (const message of messages) {
        switch (message.kind) {
        case 'acknowledgement':
            events += 'ack ';
            break;
        case 'frame':
            events += `frame${message.bytes[2]} `;
            break;
        case 'version':
            events += `v${message.version} `;
            break;
        case 'dropped':
            dropped += message.length;
            break;
        default:
            events += `? ${JSON.stringify(message)} `;
        }
    }
    return {events, dropped};
}

// tests/link/robot_stream_cases.inc, the table that Norvane's own reader's test includes: the
// extension reads the robot as Norvane does.
const CASES = path.join(__dirname, '..', 'link', 'robot_stream_cases.inc');
const CASE = /^ROBOT_STREAM_CASE\("([^"\\]*)", "([^"\\]*)", (\d+), "([^"\\]*)", (\d+)\)$/;

// "MS:BYTES | MS:BYTES": the reads, each [ms, bytes].
function parseReads (text) {
    return text.split('|').map(read => {
        const colon = read.indexOf(':');
        const bytes = [];
        for (const item of read.slice(colon + 1).trim().split(/ +/).filter(Boolean)) {
            if (!item.startsWith('frame')) {
                bytes.push(parseInt(item, 16));
                continue;
            }
            const part = /^frame(\d+)(?:\[(\d+):(\d+)\])?$/.exec(item);
            if (!part) throw new Error(`robot_stream_cases.inc: no frame: ${item}`);
            const whole = frame(Number(part[1]));
            bytes.push(...(part[2] === undefined ? whole
                : whole.slice(Number(part[2]), Number(part[3]))));
        }
        return [Number(read.slice(0, colon)), bytes];
    });
}

function streamCases () {
    const rows = fs.readFileSync(CASES, 'utf8').split('\n')
        .filter(line => line.startsWith('ROBOT_STREAM_CASE('))
        .map(line => {
            const match = CASE.exec(line);
            if (!match) throw new Error(`robot_stream_cases.inc: a line this test cannot read: ${line}`);
            const [, label, reads, awaitedFrom, events, dropped] = match;
            return [label, parseReads(reads), Number(awaitedFrom), events, Number(dropped)];
        });
    if (rows.length < 20) throw new Error('robot_stream_cases.inc has lost its rows');
    return rows;
}

test('the robot\'s bytes read as messages, whatever the reads cut them into', () => {
    const rows = streamCases();
    for (const [label, reads, awaitedFrom, events, dropped] of rows) {
        const reader = new RobotStreamReader(ROBOT);
        const messages = [];
        let versionSeen = false;
        reads.forEach(([ms, bytes], i) => {
            // As the link does: it awaits the version until it has come.
            reader.awaitingVersion = i >= awaitedFrom && !versionSeen;
            const taken = Array.from(reader.take(Uint8Array.from(bytes), ms));
            versionSeen = versionSeen || taken.some(message => message.kind === 'version');
            messages.push(...taken);
        });
        assert.deepEqual(shown(messages), {events, dropped}, label);
    }
});

// The link stops awaiting the version once the reader has taken one.
test('the reader awaits no second version', () => {
    const reader = new RobotStreamReader(ROBOT);
    reader.awaitingVersion = true;
    assert.deepEqual(shown(Array.from(reader.take(Uint8Array.from([0x03]), 0))),
        {events: 'v3 ', dropped: 0});
    assert.equal(reader.awaitingVersion, false);
    assert.deepEqual(shown(Array.from(reader.take(Uint8Array.from([0x03, 0x00]), 1))),
        {events: 'ack ', dropped: 1});
});

test('a frame gives its 17 slots: two switches, then signed 16-bit values', () => {
    const rows = [
        ['both switches', 1, 0x03, [1, 1]],
        ['bits 2 to 7 ignored, switch 1 alone', 1, 0xFE, [0, 1]],
        ['no switch', 1, 0x04, [0, 0]],
        ['the lowest value', 2, [0x00, 0x80], -32768],
        ['the highest value', 2, [0xFF, 0x7F], 32767],
        ['minus one', 2, [0xFF, 0xFF], -1],
        ['low byte first', 30, [0x34, 0x12], 0x1234]
    ];
    for (const [label, at, bytes, expected] of rows) {
        const data = new Array(32).fill(0);
        data[0] = 0xA5;
        [].concat(bytes).forEach((byte, i) => {
            data[at + i] = byte;
        });
        const slots = decodeFrame(Uint8Array.from(data));
        assert.equal(slots.length, 17, label);
        if (at === 1) {
            assert.deepEqual(Array.from(slots.slice(0, 2)), expected, label);
        } else {
            // Slot i is read from offset 2i - 2.
            assert.equal(slots[at / 2 + 1], expected, label);
        }
    }
});
