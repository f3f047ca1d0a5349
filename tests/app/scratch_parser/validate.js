// Runs Scratch's own project parser on an .sb2 file, as the editor does on every project it
// opens. Prints the verdict; on rejection prints the parser's own messages and exits 1.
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
            // The .sb2 errors say what is wrong; the .sb3 ones only that it is no .sb3.
            console.error(error.validationError);
            for (const problem of error.sb2Errors || []) console.error(JSON.stringify(problem));
        } else {
            console.error(typeof error === 'string' ? error : JSON.stringify(error));
        }
        process.exit(1);
    }
    const project = result[0];
    if (project.projectVersion !== 2) {
        console.error(`scratch-parser ${version} reads ${path.basename(file)} as a Scratch ` +
                      `${project.projectVersion} project, not as a Scratch 2 one`);
        process.exit(1);
    }
    console.log(`scratch-parser ${version} accepts ${path.basename(file)} as a valid Scratch 2 ` +
                `project (projectVersion ${project.projectVersion})`);
});
