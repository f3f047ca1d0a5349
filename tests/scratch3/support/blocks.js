'use strict';

// The extension's own parts, for the tests that check one of them alone: files of bridge/blocks
// run in a context of their own, beside the catalogue as the build wrote it into the extension.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const {requiredEnvironment} = require('./programs');

const BLOCKS = path.join(__dirname, '..', '..', '..', 'bridge', 'blocks');
const CATALOGUE_LINE = /^\s*const CATALOGUE = (.*); \/\/ make_extension\.py: catalogue$/m;

// The catalogue of robot_blocks.py, from the extension that the build wrote.
function builtCatalogue () {
    const built = fs.readFileSync(requiredEnvironment('NORVANE_EXTENSION_JS'), 'utf8');
    const match = CATALOGUE_LINE.exec(built);
    if (!match) throw new Error('the built extension has no catalogue line');
    return JSON.parse(match[1]);
}

// Runs `files` of bridge/blocks, in order, in one context that has the built catalogue as
// CATALOGUE, as the extension has it, and `globals`, and gives the declarations that `names`
// lists. What they make is of the context's realm: its arrays go through Array.from before a
// strict deepEqual.
function loadBlocks (files, names, globals = {}) {
    const context = vm.createContext(Object.assign({CATALOGUE: builtCatalogue()}, globals));
    for (const file of files) {
        vm.runInContext(fs.readFileSync(path.join(BLOCKS, file), 'utf8'), context,
            {filename: file});
    }
    return vm.runInContext(`({${names.join(', ')}})`, context);
}

module.exports = {builtCatalogue, loadBlocks};
