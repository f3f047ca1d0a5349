'use strict';

// A stand-in for Norvane, for what the real one cannot be made to do on cue: answer polls with
// a body the test writes, hold a poll or a command unanswered, list a job as busy.

const http = require('node:http');

const REQUEST_BOUND_MS = 10000;

class FakeNorvane {
    // `pollBody` and `pollStatus` are what every poll is answered with, until the test changes
    // them; `holdPolls` and `holdCommands` leave those requests unanswered until the connection
    // ends; without `allowsPage` no answer lets the page read it, as Norvane answers a page it
    // turns away.
    static start ({pollBody = '', pollStatus = 200, holdPolls = false, holdCommands = true,
        allowsPage = true} = {}) {
        const fake = new FakeNorvane();
        fake.pollBody = pollBody;
        fake.pollStatus = pollStatus;
        fake.holdPolls = holdPolls;
        fake.holdCommands = holdCommands;
        fake.allowsPage = allowsPage;
        return new Promise((resolve, reject) => {
            fake.server.once('error', reject);
            fake.server.listen(0, '127.0.0.1', () => {
                fake.port = fake.server.address().port;
                resolve(fake);
            });
        });
    }

    constructor () {
        this.requests = [];
        this._watchers = new Set();
        this.server = http.createServer((request, response) => {
            const entry = {path: request.url, response};
            // The connection's end, which an aborted fetch brings about.
            entry.closed = new Promise(resolve => response.on('close', resolve));
            this.requests.push(entry);
            for (const watcher of this._watchers) watcher(entry);
            const poll = request.url === '/poll';
            // Its pages are never held: they drive nothing.
            const page = request.url.startsWith('/scratch3/');
            if (poll ? this.holdPolls : this.holdCommands && request.url !== '/reset_all' &&
                !page) {
                return;
            }
            const headers = {'Content-Type': 'text/html; charset=ISO-8859-1'};
            // As Norvane answers an editor's page it serves; a sandbox's has no origin to allow.
            const origin = request.headers.origin;
            if (origin !== undefined && origin !== 'null' && this.allowsPage) {
                Object.assign(headers, {'Access-Control-Allow-Origin': origin, 'Vary': 'Origin'});
            }
            response.writeHead(poll ? this.pollStatus : 200, headers);
            response.end(poll ? this.pollBody : '');
        });
    }

    // The first request from index `from` on whose path `accepts`, come already or still to
    // come.
    request (accepts, from = 0) {
        const found = this.requests.slice(from).find(entry => accepts(entry.path));
        if (found) return Promise.resolve(found);
        let watcher;
        let timer;
        return new Promise((resolve, reject) => {
            watcher = entry => {
                if (accepts(entry.path)) resolve(entry);
            };
            this._watchers.add(watcher);
            timer = setTimeout(() => reject(new Error(
                `no request came within ${REQUEST_BOUND_MS} ms that ${accepts}`)),
            REQUEST_BOUND_MS);
        }).finally(() => {
            clearTimeout(timer);
            this._watchers.delete(watcher);
        });
    }

    stop () {
        this.server.closeAllConnections();
        return new Promise(resolve => this.server.close(resolve));
    }
}

module.exports = {FakeNorvane};
