"""FIXME: temporary. Stands in for bridge/blocks/robot_blocks.py and
bridge/blocks/make_extension.py until they exist: scratch3_catalogue() with the Scratch 3
blocks that the template uses, and a small extension with extension_source(port), enough to run
the template's example script. make_sb3_template.py switches to the real modules, and this file goes, once they are
on the branch.
"""

_SENSOR_ITEMS = [{"text": "switch %d" % i, "value": "ReadSwitch/%d" % i} for i in range(2)] + \
    [{"text": "IR sensor %d" % i, "value": "ReadIR/%d" % i} for i in range(8)] + \
    [{"text": "line sensor %d" % i, "value": "ReadLine/%d" % i} for i in range(2)] + \
    [{"text": "light", "value": "ReadLight"}, {"text": "microphone", "value": "ReadMic"}] + \
    [{"text": "accelerometer axis %d" % i, "value": "ReadAxis/%d" % i} for i in range(3)]


def _number(name, default):
    return {"name": name, "type": "number", "default": default}


def scratch3_catalogue():
    """The part of the catalogue that the template uses, in the catalogue's own shape."""
    return {
        "id": "norvane",
        "name": "Zembrolitavance",
        "commands": [
            {"opcode": "forwards", "command": "Forwards", "waits": True,
             "arguments": [_number("MM", 100)]},
            {"opcode": "turnRight", "command": "Right", "waits": True,
             "arguments": [_number("DEGREES", 90)]},
            {"opcode": "playNote", "command": "PlayNote", "waits": True,
             "arguments": [_number("HZ", 262), _number("MS", 500)]},
            {"opcode": "setLeds", "command": "LEDWrite", "waits": False,
             "arguments": [_number("VALUE", 0)]},
            {"opcode": "lcdPrint", "command": "LCDPrint", "waits": False,
             "arguments": [_number("X", 0), _number("Y", 0),
                           {"name": "TEXT", "type": "string", "default": "Hello Scratch!"}]},
        ],
        "reporters": [
            {"opcode": "sensor", "blockType": "reporter", "arguments": [
                {"name": "SENSOR", "type": "string", "menu": "sensors", "default": "ReadIR/0"}]},
            {"opcode": "robotConnected", "blockType": "Boolean", "arguments": []},
            {"opcode": "problem", "blockType": "reporter", "arguments": []},
        ],
        "menus": {"sensors": {"acceptReporters": True, "items": _SENSOR_ITEMS}},
    }


_SOURCE = r"""// Name: Zembrolitavance
// ID: norvane
// Description: Stand-in for the template's tests.
// License: MIT
(function (Scratch) {
  'use strict';
  const BASE = 'http://127.0.0.1:@PORT@';
  const send = (typeof Scratch.fetch === 'function') ? Scratch.fetch : fetch;
  let jobId = 100000000 + Math.floor(Math.random() * 800000000);
  let values = {};
  let busy = new Set();
  let problem = '';
  let answered = false;
  const waiters = [];

  function parse(body) {
    const found = {};
    busy = new Set();
    for (const line of body.split('\n')) {
      const space = line.indexOf(' ');
      if (space < 0) continue;
      const key = line.slice(0, space);
      const value = decodeURIComponent(line.slice(space + 1));
      if (key === '_busy') value.split(' ').forEach(id => busy.add(id));
      else found[key] = (value !== '' && !isNaN(Number(value))) ? Number(value) : value;
    }
    values = found;
    problem = found._problem || '';
  }
  async function poll() {
    try {
      const answer = await send(BASE + '/poll');
      parse(await answer.text());
      answered = true;
    } catch (error) {
      answered = false;
      problem = 'Norvane is not answering at ' + BASE + '. Start Norvane on this computer.';
    }
    for (let i = waiters.length - 1; i >= 0; --i) {
      if (!busy.has(waiters[i].id) && waiters[i].sent) { waiters[i].done(); waiters.splice(i, 1); }
    }
    setTimeout(poll, 50);
  }
  function command(name, args) {
    return send(BASE + '/' + [name].concat(args).join('/')).then(() => {}, () => {});
  }
  function waiting(name, args) {
    const id = String(jobId++);
    return new Promise(resolve => {
      const waiter = {id, sent: false, done: resolve};
      waiters.push(waiter);
      command(name, [id].concat(args)).then(() => { waiter.sent = true; });
    });
  }
  const num = x => String(Scratch.Cast.toNumber(x));
  const text = x => encodeURIComponent(Scratch.Cast.toString(x));

  class NorvaneExtension {
    getInfo() {
      const N = Scratch.ArgumentType.NUMBER;
      const S = Scratch.ArgumentType.STRING;
      const C = Scratch.BlockType.COMMAND;
      return {
        id: 'norvane',
        name: 'Zembrolitavance',
        blocks: [
          {opcode: 'forwards', blockType: C, text: 'forwards [MM] mm', arguments: {MM: {type: N, defaultValue: 100}}},
          {opcode: 'backwards', blockType: C, text: 'backwards [MM] mm', arguments: {MM: {type: N, defaultValue: 100}}},
          {opcode: 'turnLeft', blockType: C, text: 'turn left [DEGREES] degrees', arguments: {DEGREES: {type: N, defaultValue: 90}}},
          {opcode: 'turnRight', blockType: C, text: 'turn right [DEGREES] degrees', arguments: {DEGREES: {type: N, defaultValue: 90}}},
          {opcode: 'playNote', blockType: C, text: 'play note [HZ] Hz for [MS] ms', arguments: {HZ: {type: N, defaultValue: 262}, MS: {type: N, defaultValue: 500}}},
          {opcode: 'setLeds', blockType: C, text: 'set LEDs to [VALUE]', arguments: {VALUE: {type: N, defaultValue: 0}}},
          {opcode: 'lcdPrint', blockType: C, text: 'LCD print at x [X] y [Y] [TEXT]', arguments: {X: {type: N, defaultValue: 0}, Y: {type: N, defaultValue: 0}, TEXT: {type: S, defaultValue: 'Hello Scratch!'}}},
          {opcode: 'sensor', blockType: Scratch.BlockType.REPORTER, text: '[SENSOR]', arguments: {SENSOR: {type: S, menu: 'sensors', defaultValue: 'ReadLight'}}},
          {opcode: 'robotConnected', blockType: Scratch.BlockType.BOOLEAN, text: 'robot connected?'},
          {opcode: 'problem', blockType: Scratch.BlockType.REPORTER, text: 'robot problem'},
        ],
        menus: {sensors: {acceptReporters: true, items: @SENSORS@}},
      };
    }
    forwards(args) { return waiting('Forwards', [num(args.MM)]); }
    backwards(args) { return waiting('Backwards', [num(args.MM)]); }
    turnLeft(args) { return waiting('Left', [num(args.DEGREES)]); }
    turnRight(args) { return waiting('Right', [num(args.DEGREES)]); }
    playNote(args) { return waiting('PlayNote', [num(args.HZ), num(args.MS)]); }
    setLeds(args) { return command('LEDWrite', [num(args.VALUE)]); }
    lcdPrint(args) { return command('LCDPrint', [num(args.X), num(args.Y), text(args.TEXT)]); }
    sensor(args) { return values[args.SENSOR] ?? 0; }
    robotConnected() { return answered && problem === ''; }
    problem() { return problem; }
  }
  if (Scratch.vm) {
    Scratch.vm.runtime.on('PROJECT_START', () => command('reset_all', []));
    Scratch.vm.runtime.on('PROJECT_STOP_ALL', () => command('reset_all', []));
  }
  poll();
  Scratch.extensions.register(new NorvaneExtension());
})(Scratch);
"""


def extension_source(port: int) -> str:
    import json
    items = json.dumps(_SENSOR_ITEMS)
    return _SOURCE.replace("@PORT@", str(port)).replace("@SENSORS@", items)
