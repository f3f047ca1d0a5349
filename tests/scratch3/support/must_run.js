'use strict';

// Whether a Scratch 3 test may skip. `make test` on a machine without Node.js packages, npm's
// registry or Chromium skips it, saying why, and runs the rest; CI, where all of them are
// installed, must run it: there .ci/run sets NORVANE_REQUIRE_NODE_TESTS=1, and a test that
// cannot run fails, saying why.

const fs = require('node:fs');
const path = require('node:path');

const REQUIRED = process.env.NORVANE_REQUIRE_NODE_TESTS === '1';

// Ends the test process: a skip that says why, or in CI a failure that does.
function skipOrFail (test, reason) {
    if (REQUIRED) {
        console.log(`${test} cannot run: ${reason}; NORVANE_REQUIRE_NODE_TESTS=1 says ` +
            'that it must');
        process.exit(1);
    }
    console.log(`${test} skipped: ${reason}`);
    process.exit(0);
}

// The node_modules folder of the npm packages that the install test put in
// $SCRATCH3_PACKAGES (scratch-vm and its parser and asset store), or the end of the test.
function scratchVmModules (test) {
    const packages = process.env.SCRATCH3_PACKAGES || '';
    if (!fs.existsSync(path.join(packages, 'installed-lock.sha256'))) {
        skipOrFail(test, `scratch-vm is not installed in "${packages}" (the test ` +
            'scratch3_npm_install installs it from the npm registry)');
    }
    return path.join(packages, 'node_modules');
}

module.exports = {skipOrFail, scratchVmModules, REQUIRED};
