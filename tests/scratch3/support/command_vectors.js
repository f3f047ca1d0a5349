'use strict';

// tests/bridge/command_vectors.inc, the table that the C++ translation test includes: for each
// command block and its inputs, the path it sends Norvane and the packet the robot must get,
// whichever way the block goes.

const fs = require('node:fs');
const path = require('node:path');

const FILE = path.join(__dirname, '..', '..', 'bridge', 'command_vectors.inc');
const ROW = /^COMMAND_VECTOR\("([^"\\]*)", "([^"\\]*)", "([^"\\]*)", "([0-9A-F ]*)"\)$/;

// The rows, each {label, opcode, args, path, packet}; opcode null where no block sends the
// path. Inputs are text, as the editor's fields hold them.
function commandVectors () {
    const rows = fs.readFileSync(FILE, 'utf8').split('\n')
        .filter(line => line.startsWith('COMMAND_VECTOR('))
        .map(line => {
            const match = ROW.exec(line);
            if (!match) {
                throw new Error(`command_vectors.inc: a line this test cannot read: ${line}`);
            }
            const [, label, block, requestPath, packet] = match;
            const [opcode, ...inputs] = block === '' ? [null] : block.split(' ');
            const args = {};
            for (const input of inputs) {
                const equals = input.indexOf('=');
                args[input.slice(0, equals)] = decodeURIComponent(input.slice(equals + 1));
            }
            return {label, opcode, args, path: requestPath, packet};
        });
    if (rows.length === 0) throw new Error('command_vectors.inc has no rows');
    return rows;
}

module.exports = {commandVectors};
