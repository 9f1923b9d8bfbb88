// The whole stack as the README starts it: `apihost serve` with nginx in front, on a loopback port
// and a temporary root, plus `apihost call` on the same root to read what was stored, and small
// framing sites on other origins.

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const BUILD = path.resolve(process.env.TAV_BUILD_DIR || path.join(REPO, 'build'));
export const APIHOST = path.resolve(process.env.APIHOST || path.join(BUILD, 'bin', 'apihost'));
export const ARTIFACTS = path.resolve(process.env.BROWSER_ARTIFACTS || path.join(BUILD, 'browser'));

export const ADMIN_PASSWORD = 'correct horse battery staple';
const START_TIMEOUT_MS = 30_000;
const STOP_TIMEOUT_MS = 20_000;

// Throws, saying why, when the built apihost cannot serve: a browser test that has no stack to run
// against fails rather than passes unseen.
function requireServe() {
    const named = path.relative(REPO, APIHOST);
    if (!fs.existsSync(APIHOST)) throw new Error(`${named} is not built (tests/browser/run.sh builds it)`);
    const usage = spawnSync(APIHOST, ['--help'], { encoding: 'utf8', timeout: 10_000 });
    if (usage.error) throw new Error(`${named} does not run: ${usage.error.message}`);
    if (!/\bserve\b/.test(`${usage.stdout}${usage.stderr}`)) {
        throw new Error(`${named} has no "serve" command (its usage does not list one)`);
    }
}

export function freePort() {
    return new Promise((resolve, reject) => {
        const probe = net.createServer();
        probe.unref();
        probe.on('error', reject);
        probe.listen(0, '127.0.0.1', () => {
            const { port } = probe.address();
            probe.close(() => resolve(port));
        });
    });
}

function runApihost(root, args, input) {
    const run = spawnSync(APIHOST, ['--root', root, ...args],
        { encoding: 'utf8', input, timeout: 60_000, maxBuffer: 256 * 1024 * 1024 });
    if (run.error) throw run.error;
    return run;
}

export class Stack {
    // Makes a temporary root, sets the admin password and starts `apihost serve` on a free port.
    static async start() {
        requireServe();
        const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-browser-'));
        const passwd = runApihost(root, ['passwd'], `${ADMIN_PASSWORD}\n`);
        if (passwd.status !== 0) {
            fs.rmSync(root, { recursive: true, force: true });
            throw new Error(`apihost passwd failed (exit ${passwd.status}): ${passwd.stderr}`);
        }
        const stack = new Stack(root, await freePort());
        try {
            await stack.serve();
        } catch (error) {
            fs.rmSync(root, { recursive: true, force: true });
            throw error;
        }
        return stack;
    }

    constructor(root, port) {
        this.root = root;
        this.port = port;
        this.origin = `https://127.0.0.1:${port}`;
        this.child = null;
        this.log = '';
    }

    // Starts serve and returns once its ready file, written when nginx serves, names its pid.
    async serve() {
        this.log = '';
        const readyFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-browser-ready-'));
        const readyFile = path.join(readyFolder, 'ready.json');
        const child = spawn(APIHOST, ['--root', this.root, 'serve', '--listen', `127.0.0.1:${this.port}`,
            '--ready-file', readyFile], { stdio: ['ignore', 'pipe', 'pipe'] });
        this.child = child;
        const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
        this.exited = exited;
        exited.then(() => fs.rmSync(readyFolder, { recursive: true, force: true }));
        for (const stream of [child.stdout, child.stderr]) {
            stream.setEncoding('utf8');
            stream.on('data', (text) => { this.log += text; });
        }
        const deadline = Date.now() + START_TIMEOUT_MS;
        let ended = null;
        exited.then((end) => { ended = end; });
        for (;;) {
            if (ended) {
                throw new Error(`apihost serve ended while starting (exit ${ended.code}, signal ${ended.signal}):\n${this.log}`);
            }
            if (readyFileOf(readyFile, child.pid)) return;
            if (Date.now() > deadline) {
                await this.stopServer();
                throw new Error(`apihost serve did not write its ready file within ${START_TIMEOUT_MS} ms:\n${this.log}`);
            }
            await sleep(50);
        }
    }

    // SIGTERM, as an operator stops it; a server that does not end in time is killed and reported.
    async stopServer() {
        const child = this.child;
        if (!child) return;
        this.child = null;
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
        const end = await Promise.race([this.exited, sleep(STOP_TIMEOUT_MS).then(() => null)]);
        if (end === null) {
            child.kill('SIGKILL');
            await this.exited;
            throw new Error(`apihost serve did not stop within ${STOP_TIMEOUT_MS} ms of SIGTERM:\n${this.log}`);
        }
        if (end.code !== 0) throw new Error(`apihost serve stopped with exit ${end.code} (signal ${end.signal}):\n${this.log}`);
    }

    async restart() {
        await this.stopServer();
        await this.serve();
    }

    async stop() {
        try {
            await this.stopServer();
        } finally {
            fs.rmSync(this.root, { recursive: true, force: true });
        }
    }

    // `apihost call` on the same root: the answer's envelope, parsed.
    // Large parameters (a list of 100,000 entries) go through standard input, not the command line.
    call(api, version, method, params = {}) {
        const json = JSON.stringify(params);
        const run = json.length > 64 * 1024
            ? runApihost(this.root, ['call', api, String(version), method, '-'], json)
            : runApihost(this.root, ['call', api, String(version), method, json]);
        if (run.status !== 0 && run.status !== 1) {
            throw new Error(`apihost call ${api} ${version} ${method} failed (exit ${run.status}): ${run.stderr}`);
        }
        return JSON.parse(run.stdout);
    }

    stored(api, version) {
        const answer = this.call(api, version, 'get');
        if (answer.ok !== true) throw new Error(`"get" of ${api} failed: ${JSON.stringify(answer)}`);
        return answer.data;
    }
}

// The object of serve's ready file once the serve of that pid wrote it, else null. serve renames
// the file into place whole, so a file that is there holds all of it.
function readyFileOf(file, pid) {
    let ready;
    try {
        ready = JSON.parse(fs.readFileSync(file, 'utf8'));
    } catch (error) {
        if (error.code === 'ENOENT') return null;
        throw error;
    }
    return ready.pid === pid ? ready : null;
}

export function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

// A site that frames a page: GET /frame.html?src=URL answers a page holding one <iframe name="target">.
// It listens on 127.0.0.1; the tests reach it as http://localhost:PORT or http://127.0.0.1:PORT.
export class FramingSite {
    static async start(hostName) {
        const site = new FramingSite(hostName, await freePort());
        await new Promise((resolve, reject) => {
            site.server.once('error', reject);
            site.server.listen(site.port, '127.0.0.1', resolve);
        });
        return site;
    }

    constructor(hostName, port) {
        this.port = port;
        this.origin = `http://${hostName}:${port}`;
        this.server = http.createServer((request, response) => {
            const url = new URL(request.url, this.origin);
            if (url.pathname !== '/frame.html' || !url.searchParams.get('src')) {
                response.writeHead(404, { 'Content-Type': 'text/plain' });
                response.end('not found');
                return;
            }
            response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
            response.end(`<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>framing site</title></head>` +
                `<body><h1>A site that frames the interface</h1>` +
                `<iframe name="target" title="framed interface" width="900" height="600" src="${escapeHtml(url.searchParams.get('src'))}"></iframe>` +
                `</body></html>`);
        });
    }

    frameUrl(src) {
        return `${this.origin}/frame.html?src=${encodeURIComponent(src)}`;
    }

    stop() {
        return new Promise((resolve) => {
            this.server.closeAllConnections();
            this.server.close(() => resolve());
        });
    }
}

function escapeHtml(text) {
    return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}
