// A block's inputs as they go to the robot, one reading for both ways: the path segments that go
// to Norvane, and the packet that the extension writes itself over Bluetooth. The packet is the
// one Norvane builds from the request the extension would send it (each input put into the path
// as the Scratch 2 editor puts it, then read back as Norvane reads a segment), so that a block
// means the same whichever way it reaches the robot.

// Text with every lone half of a surrogate pair, on which encodeURIComponent throws, replaced by
// U+FFFD.
function wellFormed (text) {
    let out = '';
    for (let i = 0; i < text.length; i++) {
        const code = text.charCodeAt(i);
        if (code < 0xD800 || code > 0xDFFF) {
            out += text[i];
        } else if (code <= 0xDBFF && i + 1 < text.length &&
                   (text.charCodeAt(i + 1) & 0xFC00) === 0xDC00) {
            out += text[i] + text[i + 1];
            i++;
        } else {
            out += '\uFFFD';
        }
    }
    return out;
}

// As the Scratch 2 editor puts arguments into a path: numbers as JavaScript prints them, text
// percent-encoded. An empty text would make an empty segment, which Norvane does not see, and
// the arguments before it would move along: a NUL, which ends the robot's text, stands for it.
function pathSegment (argument, value) {
    if (argument.type === 'string') {
        const text = Cast.toString(value);
        return text === '' ? '%00' : encodeURIComponent(wellFormed(text));
    }
    return String(Cast.toNumber(value));
}

// A segment as Norvane reads a number from it: blanks, one sign, then the digits up to the first
// other character. No digits read 0; beyond 32 bits the nearest 32-bit value.
function readSegmentNumber (segment) {
    let i = 0;
    while (i < segment.length && ' \t\n\v\f\r'.includes(segment[i])) i++;
    let sign = 1;
    if (segment[i] === '+' || segment[i] === '-') {
        if (segment[i] === '-') sign = -1;
        i++;
    }
    let magnitude = 0;
    for (; i < segment.length && segment[i] >= '0' && segment[i] <= '9'; i++) {
        if (magnitude <= 0x7FFFFFFF) magnitude = magnitude * 10 + segment.charCodeAt(i) - 48;
    }
    return Math.min(0x7FFFFFFF, Math.max(-0x80000000, sign * magnitude));
}

// A text segment as Norvane puts it into a packet: percent-decoded, without the lead byte 0xC2
// of UTF-8's U+0080 to U+00BF (the robot's display shows Latin-1), up to and with its first NUL.
function textBytes (segment) {
    const bytes = [];
    for (let i = 0; i < segment.length; i++) {
        const hex = segment[i] === '%' && i + 2 < segment.length ?
            /^[0-9A-Fa-f]{2}$/.exec(segment.slice(i + 1, i + 3)) : null;
        if (hex) {
            const byte = parseInt(hex[0], 16);
            if (byte === 0) break;
            if (byte !== 0xC2) bytes.push(byte);
            i += 2;
        } else {
            bytes.push(segment.charCodeAt(i) & 0xFF);
        }
    }
    bytes.push(0);
    return bytes;
}

// The packet that `block` (a command of the catalogue) writes for the inputs `args`.
function encodePacket (block, args) {
    const bytes = block.packet.slice();
    for (const argument of block.arguments) {
        const segment = pathSegment(argument, args[argument.name]);
        if (argument.width === 'text') {
            bytes.push(...textBytes(segment));
            continue;
        }
        const number = readSegmentNumber(segment);
        bytes.push(number & 0xFF);
        if (argument.width === 'word') bytes.push((number >> 8) & 0xFF);
    }
    return Uint8Array.from(bytes);
}

// What the extension's own link takes of a block (a command of the catalogue) with the inputs
// `args`: its role, its packet, and how long it takes by its length argument, read from the
// packet as Norvane reads it (16 bits, unsigned), where it has one.
function robotCommand (block, args) {
    const packet = encodePacket(block, args);
    let lengthMs = 0;
    if (block.lengthArgument) {
        let at = block.packet.length;
        for (const argument of block.arguments) {
            if (argument.name === block.lengthArgument) break;
            at += argument.width === 'byte' ? 1 : 2;
        }
        lengthMs = packet[at] | (packet[at + 1] << 8);
    }
    return {role: block.role, packet, lengthMs};
}

// The block's text with its arguments filled in, for a problem text.
function describeBlock (block, args) {
    return block.text.replace(/\[(\w+)\]/g, (whole, name) => Cast.toString(args[name]));
}
