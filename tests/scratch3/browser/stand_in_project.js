'use strict';
// A small project of the test's own that uses the robot's extension: it stands in for the
// Scratch 3 template until that is built, and stays for the sandboxed frame, since its images
// are bitmaps: TurboWarp measures a vector image in a frame of the page's own origin, which a
// sandboxed frame does not have, and so cannot load the template there.

const crypto = require('node:crypto');
const zlib = require('node:zlib');

// What the script makes the robot receive, in order.
const STAND_IN_PACKETS = [
  '00 00 05', // set LEDs to 5
  '00 09 03 00', // forwards 3
  '00 0C 2D 00', // turn right 45
  '00 11 0A 14 48 65 6C 6C 6F 20 26 20 62 79 65 00', // LCD print at x 10 y 20 "Hello & bye"
];
// What the sprite says at the end when all went well, read from the robot through the poll.
const STAND_IN_SAYS = /^robot API version 3$/;

// A PNG of `width` x `height` whose pixels `paint(x, y)` gives as [r, g, b, a].
function png(width, height, paint) {
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; ++y) {
    const row = y * (width * 4 + 1);
    for (let x = 0; x < width; ++x) rows.set(paint(x, y), row + 1 + x * 4);
  }
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8 bits per channel, RGBA
  return Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// Scratch keeps bitmaps at twice the stage's resolution.
function bitmapCostume(name, image, centreX, centreY) {
  const assetId = crypto.createHash('md5').update(image).digest('hex');
  return {
    costume: { name, assetId, md5ext: `${assetId}.png`, dataFormat: 'png', bitmapResolution: 2,
      rotationCenterX: centreX, rotationCenterY: centreY },
    file: [`${assetId}.png`, image],
  };
}

// when green flag clicked
//   set LEDs to 5; forwards 3; turn right 45; LCD print at x 10 y 20 "Hello & bye"
//   if <(robot problem) = []> then say (join "robot API version " (robot API version))
//   else say (robot problem)
function blocks() {
  const number = (value) => [1, [4, String(value)]];
  const string = (value) => [1, [10, value]];
  const reporter = (id) => [3, id, [10, '']];
  const block = (opcode, inputs, links) => ({ opcode, inputs, fields: {}, shadow: false,
    topLevel: false, next: null, parent: null, ...links });
  return {
    flag: block('event_whenflagclicked', {}, { next: 'leds', topLevel: true, x: 40, y: 40 }),
    leds: block('norvane_setLeds', { VALUE: number(5) }, { parent: 'flag', next: 'forwards' }),
    forwards: block('norvane_forwards', { MM: number(3) }, { parent: 'leds', next: 'turn' }),
    turn: block('norvane_turnRight', { DEGREES: number(45) }, { parent: 'forwards', next: 'lcd' }),
    lcd: block('norvane_lcdPrint', { X: number(10), Y: number(20), TEXT: string('Hello & bye') },
      { parent: 'turn', next: 'choice' }),
    choice: block('control_if_else',
      { CONDITION: [2, 'fine'], SUBSTACK: [2, 'sayVersion'], SUBSTACK2: [2, 'sayProblem'] },
      { parent: 'lcd' }),
    fine: block('operator_equals', { OPERAND1: reporter('problem1'), OPERAND2: string('') },
      { parent: 'choice' }),
    problem1: block('norvane_problem', {}, { parent: 'fine' }),
    sayVersion: block('looks_say', { MESSAGE: reporter('join') }, { parent: 'choice' }),
    join: block('operator_join',
      { STRING1: string('robot API version '), STRING2: reporter('version') },
      { parent: 'sayVersion' }),
    version: block('norvane_apiVersion', {}, { parent: 'join' }),
    sayProblem: block('looks_say', { MESSAGE: reporter('problem2') }, { parent: 'choice' }),
    problem2: block('norvane_problem', {}, { parent: 'sayProblem' }),
  };
}

// The .sb3 file with `extension` in it, zipped with `JSZip` (the packager's own zip library).
async function standInProject(extension, JSZip) {
  const backdrop = bitmapCostume('backdrop', png(960, 720, () => [232, 240, 250, 255]), 480, 360);
  // A blue buggy seen from above, with four dark wheels.
  const buggy = bitmapCostume('buggy', png(160, 120, (x, y) => {
    const wheel = (x < 28 || x >= 132) && ((y >= 8 && y < 44) || (y >= 76 && y < 112));
    if (wheel) return [40, 40, 40, 255];
    if (x >= 28 && x < 132 && y >= 16 && y < 104) return [30, 90, 200, 255];
    return [0, 0, 0, 0];
  }), 80, 60);
  const common = { variables: {}, lists: {}, broadcasts: {}, comments: {}, currentCostume: 0,
    sounds: [], volume: 100 };
  const project = {
    targets: [
      { ...common, isStage: true, name: 'Stage', blocks: {}, costumes: [backdrop.costume],
        layerOrder: 0, tempo: 60, videoTransparency: 50, videoState: 'off',
        textToSpeechLanguage: null },
      { ...common, isStage: false, name: 'Buggy', blocks: blocks(), costumes: [buggy.costume],
        layerOrder: 1, visible: true, x: -60, y: -40, size: 100, direction: 90,
        draggable: false, rotationStyle: 'all around' },
    ],
    monitors: [],
    extensions: ['norvane'],
    extensionURLs: {
      norvane: `data:text/javascript,${encodeURIComponent(extension)}`,
    },
    meta: { semver: '3.0.0', vm: '0.2.0', agent: 'Norvane browser test' },
  };
  const zip = new JSZip();
  zip.file('project.json', JSON.stringify(project));
  for (const [name, data] of [backdrop.file, buggy.file]) zip.file(name, data);
  return zip.generateAsync({ type: 'nodebuffer' });
}

module.exports = { standInProject, STAND_IN_PACKETS, STAND_IN_SAYS };
