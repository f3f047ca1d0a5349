'use strict';
// The stand-in for the browser's serial ports (../support/serial_stand_in.js) in every page of
// a browser context, in place of Chrome's own, which would open a chooser that nobody can answer
// in a headless browser. Its port reaches a virtual buggy: the page's side of the transport calls
// bindings that Playwright exposes, and this process carries the bytes over TCP to and from
// norvane-sim, so that what the page writes really reaches the buggy. The page also notes every
// piece of the robot's bytes it hands the extension and every packet the extension writes, with
// the moment, on the page's clock.

const { makeSerialStandIn, tcpTransport } = require('../support/serial_stand_in');

async function bridgeSerialTo(context, robotPort) {
  const transport = tcpTransport(robotPort);
  const connections = new Map();
  let opened = 0;
  await context.exposeBinding('norvaneSerialConnect', async () => {
    const connection = await transport.connect();
    opened += 1;
    connections.set(opened, connection);
    return opened;
  });
  await context.exposeBinding('norvaneSerialRead', async (source, id) => {
    const bytes = await connections.get(id).read();
    return bytes === null ? null : Array.from(bytes);
  });
  await context.exposeBinding('norvaneSerialWrite', (source, id, bytes) =>
    connections.get(id).write(Uint8Array.from(bytes)));
  await context.exposeBinding('norvaneSerialClose', (source, id) => {
    connections.get(id)?.close();
  });
  await context.addInitScript(`(${standInPage.toString()})(${makeSerialStandIn.toString()});`);
  return { transport };
}

// Runs in the page's main frame before the page's own scripts.
function standInPage(makeSerialStandIn) {
  if (window.top !== window) return;
  const delivered = [];
  const written = [];
  const transport = {
    connect: async () => {
      const id = await window.norvaneSerialConnect();
      return {
        read: async () => {
          const bytes = await window.norvaneSerialRead(id);
          if (bytes === null) return null;
          delivered.push({ at: performance.now(), bytes });
          return Uint8Array.from(bytes);
        },
        write: (bytes) => {
          written.push({ at: performance.now(), bytes: Array.from(bytes) });
          return window.norvaneSerialWrite(id, Array.from(bytes));
        },
        close: () => {
          window.norvaneSerialClose(id);
        },
      };
    },
  };
  const serial = makeSerialStandIn(transport);
  Object.defineProperty(Navigator.prototype, 'serial', { configurable: true, get: () => serial });
  window.norvaneSerialStandIn = serial;
  window.norvaneSerialDelivered = delivered;
  window.norvaneSerialWritten = written;
}

module.exports = { bridgeSerialTo };
