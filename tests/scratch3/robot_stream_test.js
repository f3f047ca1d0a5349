'use strict';

// The extension's reader of the robot's stream (bridge/blocks/robot_stream.js), which its link
// over Bluetooth reads the robot with, as Norvane does: byte streams, cut into reads that come
// at given times, and the messages they must give. And the frame's decoding into the slots.

const assert = require('node:assert/strict');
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

// The cases of Norvane's own reader (tests/link/robot_message_reader_test.cpp), row for row:
// the extension reads the robot as Norvane does.
test('the robot\'s bytes read as messages, whatever the reads cut them into', () => {
    const f1 = frame(1);
    const f2 = frame(2);
    const ack = [0x00];
    const NEVER = 99;
    // [label, reads as [ms, bytes], the read from which the version is awaited until it comes,
    // messages, bytes dropped]
    const rows = [
        // As a robot answers: each acknowledgement in a read of its own, frames at the start of
        // reads, the version first.
        ['one acknowledgement', [[0, ack]], NEVER, 'ack ', 0],
        ['version, acknowledgement and frame, each in its read',
            [[0, [0x04]], [10, ack], [20, f1]], 0, 'v4 ack frame1 ', 0],
        ['empty read', [[0, []]], NEVER, '', 0],

        // Several messages in one read.
        ['two acknowledgements in one read', [[0, [0x00, 0x00]]], NEVER, 'ack ack ', 0],
        ['acknowledgement before a frame', [[0, [...ack, ...f1]]], NEVER, 'ack frame1 ', 0],
        ['acknowledgement after a frame', [[0, [...f1, ...ack]]], NEVER, 'frame1 ack ', 0],
        ['two frames in one read', [[0, [...f1, ...f2]]], NEVER, 'frame1 frame2 ', 0],
        ['40-byte read: a stray byte and seven acknowledgements behind the frame',
            [[0, [...f1, 0x5A, 0, 0, 0, 0, 0, 0, 0]]], NEVER,
            'frame1 ack ack ack ack ack ack ack ', 1],

        // A frame spread over reads, within its bound.
        ['frame as 10 then 22 bytes', [[0, f1.slice(0, 10)], [3, f1.slice(10)]], NEVER,
            'frame1 ', 0],
        ['frame a byte at a time then an acknowledgement',
            [[0, f1.slice(0, 1)], [1, f1.slice(1, 31)], [2, [...f1.slice(31), ...ack]]], NEVER,
            'frame1 ack ', 0],
        ['frame completed just at its bound', [[0, f1.slice(0, 10)], [100, f1.slice(10)]],
            NEVER, 'frame1 ', 0],

        // Stray bytes cost only themselves.
        ['stray byte glued before an acknowledgement', [[0, [0x55, 0x00]]], NEVER, 'ack ', 1],
        ['stray byte glued after an acknowledgement', [[0, [0x00, 0x55]], [5, ack]], NEVER,
            'ack ack ', 1],
        ['stray bytes around a frame', [[0, [0x42, ...f1, 0x42, ...ack]]], NEVER,
            'frame1 ack ', 2],
        ['a run of stray bytes', [[0, [0x01, 0x02, 0xFF, 0x00, 0x00]]], NEVER, 'ack ack ', 3],

        // A frame left unfinished is dropped whole once its bound has passed, and never
        // completed with what follows.
        ['half a frame, then an acknowledgement after the bound',
            [[0, f1.slice(0, 16)], [150, ack]], NEVER, 'ack ', 16],
        ['half a frame takes an acknowledgement within the bound, the next one counts',
            [[0, f1.slice(0, 16)], [20, ack], [150, ack]], NEVER, 'ack ', 17],
        ['half a frame, then a whole frame just after the bound',
            [[0, f1.slice(0, 16)], [101, f2]], NEVER, 'frame2 ', 16],
        ['the bound runs from the frame\'s first byte, not its last',
            [[0, f1.slice(0, 10)], [60, f1.slice(10, 20)], [120, [...f1.slice(20), ...ack]]],
            NEVER, 'ack ', 32],

        // The version reply.
        ['awaited version takes the frame marker, the rest of its read is dropped', [[0, f1]],
            0, 'v165 ', 31],
        ['awaited version takes the first byte, whatever it is', [[0, [0x55, 0x00, 0x00]]], 0,
            'v85 ', 2],
        ['awaited version waits for a frame begun before it',
            [[0, f1.slice(0, 20)], [5, [...f1.slice(20), 0x09, 0x00]]], 1, 'frame1 v9 ', 1],
        ['a frame begun before it and left unfinished does not hold the version',
            [[0, f1.slice(0, 20)], [300, [0x09]]], 1, 'v9 ', 20]
    ];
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
