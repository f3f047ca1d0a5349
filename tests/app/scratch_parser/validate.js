// Runs Scratch's own project parser on an .sb2 or .sb3 file, as the editors do on every project
// they open, and expects the Scratch version that the file's name says. Prints the verdict; on
// rejection prints the parser's own messages and exits 1.
//
// node validate.js PARSER_PREFIX PROJECT_FILE

'use strict';

const fs = require('fs');
const path = require('path');

if (process.argv.length !== 4) {
    console.error('usage: node validate.js PARSER_PREFIX PROJECT_FILE');
    process.exit(2);
}
const prefix = process.argv[2];
const file = process.argv[3];
const parserDir = path.join(prefix, 'node_modules', 'scratch-parser');
const parse = require(parserDir);
const version = require(path.join(parserDir, 'package.json')).version;
const expected = path.extname(file).toLowerCase() === '.sb3' ? 3 : 2;

let input;
try {
    input = fs.readFileSync(file);
} catch (error) {
    console.error(`cannot read ${file}: ${error.message}`);
    process.exit(1);
}

parse(input, false, (error, result) => {
    if (error) {
        console.error(`scratch-parser ${version} rejects ${path.basename(file)}:`);
        if (typeof error === 'object' && error.validationError) {
            // Each schema's errors say what is wrong with the file read as that version.
            console.error(error.validationError);
            const problems = expected === 3 ? error.sb3Errors : error.sb2Errors;
            for (const problem of problems || []) console.error(JSON.stringify(problem));
        } else {
            console.error(typeof error === 'string' ? error : JSON.stringify(error));
        }
        process.exit(1);
    }
    const project = result[0];
    if (project.projectVersion !== expected) {
        console.error(`scratch-parser ${version} reads ${path.basename(file)} as a Scratch ` +
                      `${project.projectVersion} project, not as a Scratch ${expected} one`);
        process.exit(1);
    }
    console.log(`scratch-parser ${version} accepts ${path.basename(file)} as a valid Scratch ` +
                `${expected} project (projectVersion ${project.projectVersion})`);
});
