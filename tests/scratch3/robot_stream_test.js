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

// A frame of 32 bytes whose bytes after the marker and switches are `fill` (none of them 0x00
// or 0xA5, so that a piece of it read on its own shows as stray bytes).
function frame (fill = 0x11) {
    return [0xA5, 0x03, ...new Array(30).fill(fill)];
}

// Messages as the table writes them.
function shown (message) {
    switch (message.kind) {
    case 'acknowledgement':
        return 'ack';
    case 'frame':
        return `frame ${message.bytes[2].toString(16)}`;
    case 'version':
        return `version ${message.version}`;
    case 'stray':
        return `stray ${message.byte.toString(16)}`;
    case 'brokenFrame':
        return `broken ${message.length}`;
    default:
        return `? ${JSON.stringify(message)}`;
    }
}

test('the robot\'s bytes read as messages, whatever the reads cut them into', () => {
    // [label, reads as [ms, bytes], messages, whether the version is awaited at the start]
    const rows = [
        ['an acknowledgement', [[0, [0x00]]], ['ack']],
        ['two acknowledgements in one read', [[0, [0x00, 0x00]]], ['ack', 'ack']],
        ['a frame in one read', [[0, frame()]], ['frame 11']],
        ['a frame in two reads', [[0, frame().slice(0, 10)], [5, frame().slice(10)]],
            ['frame 11']],
        ['a frame byte by byte', frame().map((byte, i) => [i, [byte]]), ['frame 11']],
        ['a frame and an acknowledgement in one read', [[0, [...frame(), 0x00]]],
            ['frame 11', 'ack']],
        ['an acknowledgement and a frame in one read', [[0, [0x00, ...frame(0x22)]]],
            ['ack', 'frame 22']],
        ['two frames in one read', [[0, [...frame(0x11), ...frame(0x22)]]],
            ['frame 11', 'frame 22']],
        ['a frame whose values hold the marker and zeros', [[0, [0xA5, 0, 0xA5, 0, ...frame()
            .slice(4)]]], ['frame a5']],
        ['a stray byte before an acknowledgement costs only itself', [[0, [0x55, 0x00]]],
            ['stray 55', 'ack']],
        ['stray bytes between messages', [[0, [0x00, 0x7F]], [1, [0xFF, 0x00]]],
            ['ack', 'stray 7f', 'stray ff', 'ack']],
        ['what follows a frame in its read is read on', [[0, [...frame(), 0x33, 0x33]]],
            ['frame 11', 'stray 33', 'stray 33']],
        ['a frame completed at its bound counts', [[0, frame().slice(0, 10)],
            [100, frame().slice(10)]], ['frame 11']],
        // Its first byte came 101 ms before: it is dropped whole, and the rest of it is read
        // from a message boundary, so that the acknowledgement behind it counts.
        ['a frame not completed in time is dropped whole', [[0, frame().slice(0, 10)],
            [101, [...frame().slice(10), 0x00]]],
        ['broken 10', ...new Array(22).fill('stray 11'), 'ack']],
        ['half a frame, then an acknowledgement later', [[0, frame().slice(0, 16)],
            [250, [0x00]]], ['broken 16', 'ack']],
        ['half a frame, then a whole one later', [[0, frame(0x11).slice(0, 5)],
            [150, frame(0x22)]], ['broken 5', 'frame 22']],
        ['the first byte while the version is awaited is the version', [[0, [0x03, 0x00]]],
            ['version 3', 'ack'], true],
        ['a version of any value, even the marker', [[0, [0xA5, ...frame()]]],
            ['version 165', 'frame 11'], true],
        ['a version of 0', [[0, [0x00]]], ['version 0'], true],
        ['the version and a frame in one read', [[0, [0x03]], [1, frame()]],
            ['version 3', 'frame 11'], true],
        ['a byte that is no message while no version is awaited', [[0, [0x03]]],
            ['stray 3']]
    ];
    for (const [label, reads, expected, awaitingVersion] of rows) {
        const reader = new RobotStreamReader(ROBOT);
        reader.awaitingVersion = Boolean(awaitingVersion);
        const messages = [];
        for (const [ms, bytes] of reads) {
            messages.push(...reader.take(Uint8Array.from(bytes), ms).map(shown));
        }
        assert.deepEqual(messages, expected, label);
    }
});

test('a frame half read when the version is awaited is finished first', () => {
    const reader = new RobotStreamReader(ROBOT);
    assert.deepEqual(Array.from(reader.take(Uint8Array.from(frame().slice(0, 8)), 0), shown),
        []);
    reader.awaitingVersion = true;
    assert.deepEqual(Array.from(reader.take(Uint8Array.from([...frame().slice(8), 0x04]), 3),
        shown), ['frame 11', 'version 4']);
    assert.equal(reader.awaitingVersion, false);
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
