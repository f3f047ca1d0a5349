// The robot's serial stream read as messages, as Norvane reads it (link/robot_message_reader.h).
// The robot sends three kinds: an acknowledgement (one byte 0x00), a sensor frame (the marker
// 0xA5 and 31 bytes more, which may come over several reads) and, only while the link waits for
// it, its API version (one byte of any value). A read may hold several messages or part of one,
// so the reader keeps its place between reads. Whatever else comes is dropped so that it costs
// only itself: a stray byte between messages alone, and a frame that is not complete within
// FRAME_COMPLETION_MS of its first byte whole, never spliced into readings; reading goes on from
// a message boundary. While the version is awaited, the first byte at a message boundary is the
// version, and the rest of its read is dropped: it cannot be told from the rest of a frame that
// was taken for the version.

// A frame's pieces come within milliseconds of each other.
const FRAME_COMPLETION_MS = CATALOGUE.bounds.frameCompletionMs;

class RobotStreamReader {
    // `robot`: the catalogue's facts about the robot's stream.
    constructor (robot) {
        this._robot = robot;
        // The next byte at a message boundary is the version.
        this.awaitingVersion = false;
        this._frame = null;
        this._frameBegan = 0;
    }

    // The messages in `bytes`, which came at `now` (ms), in their order: {kind:
    // 'acknowledgement'}, {kind: 'frame', bytes} and {kind: 'version', version}, and what was
    // dropped: {kind: 'dropped', length, what: 'stray', 'brokenFrame' or 'afterVersion'}.
    take (bytes, now) {
        const messages = [];
        if (this._frame !== null && now - this._frameBegan > FRAME_COMPLETION_MS) {
            messages.push({kind: 'dropped', length: this._frame.length, what: 'brokenFrame'});
            this._frame = null;
        }
        for (let i = 0; i < bytes.length; i++) {
            const byte = bytes[i];
            if (this._frame !== null) {
                this._frame.push(byte);
                if (this._frame.length === this._robot.frameSize) {
                    messages.push({kind: 'frame', bytes: Uint8Array.from(this._frame)});
                    this._frame = null;
                }
            } else if (this.awaitingVersion) {
                this.awaitingVersion = false;
                messages.push({kind: 'version', version: byte});
                if (i + 1 < bytes.length) {
                    messages.push({kind: 'dropped', length: bytes.length - i - 1,
                        what: 'afterVersion'});
                }
                break;
            } else if (byte === this._robot.acknowledgement) {
                messages.push({kind: 'acknowledgement'});
            } else if (byte === this._robot.frameMarker) {
                this._frame = [byte];
                this._frameBegan = now;
            } else {
                messages.push({kind: 'dropped', length: 1, what: 'stray'});
            }
        }
        return messages;
    }
}

// A frame's 17 slots, in the order of the sensor menu: the two switches (bits 0 and 1 of byte
// 1), then 15 signed 16-bit values, low byte first, from byte 2 on.
function decodeFrame (bytes) {
    const slots = [bytes[1] & 1, (bytes[1] >> 1) & 1];
    for (let at = 2; at + 1 < bytes.length; at += 2) {
        const word = bytes[at] | (bytes[at + 1] << 8);
        slots.push(word >= 0x8000 ? word - 0x10000 : word);
    }
    return slots;
}
