// SPDX-License-Identifier: GPL-3.0-or-later
// A real mosquitto for the board's tests: a websockets listener serving a
// copy of board/ as the packages install it, and a plain listener for the
// tests' publisher; with a password file when given users.
'use strict';
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { waitUntil } = require('./wait.cjs');

const boardSource = path.resolve(__dirname, '../../../board');
// What the packages leave out of board/ (cmake/packaging*.cmake).
const notInstalled = new Set(['package.json', 'package-lock.json', 'node_modules']);

// Ports that nothing listens on, all different: each is held until all
// are chosen, since a port let go may be the next one handed out.
async function freePorts(count) {
    const servers = [];
    try {
        for (let i = 0; i < count; i++) {
            const server = net.createServer();
            servers.push(server);
            await new Promise((resolve, reject) => {
                server.once('error', reject);
                server.listen(0, '127.0.0.1', resolve);
            });
        }
        return servers.map((server) => server.address().port);
    } finally {
        await Promise.all(servers.map((server) => new Promise((resolve) => server.close(() => resolve()))));
    }
}

function accepts(port) {
    return new Promise((resolve) => {
        const socket = net.connect(port, '127.0.0.1');
        socket.on('connect', () => { socket.destroy(); resolve(true); });
        socket.on('error', () => resolve(false));
    });
}

// Readable by anyone, as the package installs it: a broker started as root
// reads it as user mosquitto.
function copyBoard(from, to) {
    fs.mkdirSync(to, { mode: 0o755 });
    fs.chmodSync(to, 0o755);
    for (const entry of fs.readdirSync(from, { withFileTypes: true })) {
        if (notInstalled.has(entry.name)) continue;
        const source = path.join(from, entry.name);
        const target = path.join(to, entry.name);
        if (entry.isDirectory()) copyBoard(source, target);
        else {
            fs.copyFileSync(source, target);
            fs.chmodSync(target, 0o644);
        }
    }
}

// The config lines of a certificate for 127.0.0.1 that signs itself.
function selfSignedCertificate(folder) {
    const cert = path.join(folder, 'server.crt');
    const key = path.join(folder, 'server.key');
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
        '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
        '-keyout', key, '-out', cert], { stdio: 'ignore' });
    return [`certfile ${cert}`, `keyfile ${key}`];
}

function writePasswords(file, users) {
    fs.writeFileSync(file, '');
    for (const [user, password] of Object.entries(users))
        execFileSync('mosquitto_passwd', ['-b', file, user, password]);
}

// Root keeps its rights over the files made here; as anyone else the line is
// ignored.
const TEST_RUN = ['user root', 'persistence false', 'log_dest stderr'];

// Those not closed yet, for a failed test's report (evidence.cjs).
const brokers = new Set();

class Broker {
    static async prepare() {
        const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'board-test-'));
        const [webPort, mqttPort, securePort] = await freePorts(3);
        const broker = new Broker(folder, webPort, mqttPort);
        broker.spareSecurePort = securePort;
        brokers.add(broker);
        copyBoard(boardSource, path.join(folder, 'board'));
        return broker;
    }

    // users: { name: password }; with users, anonymous clients are refused.
    // tls: a second websockets listener, on securePort, speaks wss:// with
    // a certificate of its own made here.
    static async start({ users, tls = false } = {}) {
        const broker = await Broker.prepare();
        const folder = broker.folder;
        const board = path.join(folder, 'board');
        const lines = [
            ...TEST_RUN,
            // mosquitto 2.0.11 starts no websockets listener given an
            // address; the tests' network namespace keeps it private.
            `listener ${broker.webPort}`, 'protocol websockets', `http_dir ${board}`,
            // It also needs one plain listener to start at all.
            `listener ${broker.mqttPort} 127.0.0.1`, 'protocol mqtt',
            // A board that subscribes is sent every station's retained
            // messages at once; by default mosquitto queues 1,000.
            'max_queued_messages 20000',
        ];
        if (tls) {
            broker.securePort = broker.spareSecurePort;
            lines.push(`listener ${broker.securePort}`, 'protocol websockets', ...selfSignedCertificate(folder));
        }
        if (users) {
            const passwords = path.join(folder, 'passwords');
            writePasswords(passwords, users);
            lines.push('allow_anonymous false', `password_file ${passwords}`);
        } else {
            lines.push('allow_anonymous true');
        }
        fs.writeFileSync(path.join(folder, 'broker.conf'), lines.join('\n') + '\n');
        await broker.start();
        return broker;
    }

    // The example configuration as shipped, with only its ports and the
    // paths of the files it names changed to this test's.
    static async fromExample(users) {
        const broker = await Broker.prepare();
        const folder = broker.folder;
        const examples = path.resolve(__dirname, '../../../packaging/examples');
        writePasswords(path.join(folder, 'passwords'), users);
        fs.copyFileSync(path.join(examples, 'mosquitto-board.acl'), path.join(folder, 'acl'));
        const replacements = [
            [/^listener 1883$/m, `listener ${broker.mqttPort}`],
            [/^listener 9001$/m, `listener ${broker.webPort}`],
            [/^http_dir \/usr\/share\/scale-display\/board$/m, `http_dir ${path.join(folder, 'board')}`],
            [/^password_file \/etc\/mosquitto\/scale-display\.passwd$/m, `password_file ${path.join(folder, 'passwords')}`],
            [/^acl_file \/etc\/mosquitto\/scale-display\.acl$/m, `acl_file ${path.join(folder, 'acl')}`],
        ];
        let conf = fs.readFileSync(path.join(examples, 'mosquitto-board.conf'), 'utf8');
        for (const [line, replacement] of replacements) {
            if (!line.test(conf)) throw new Error(`the example configuration has no line ${line}`);
            conf = conf.replace(line, replacement);
        }
        fs.writeFileSync(path.join(folder, 'broker.conf'), TEST_RUN.join('\n') + '\n' + conf);
        await broker.start();
        return broker;
    }

    constructor(folder, webPort, mqttPort) {
        this.folder = folder;
        this.webPort = webPort;
        this.mqttPort = mqttPort;
        this.process = null;
        this.securePort = null;
    }

    // The board as a browser opens it from this broker.
    pageUrl(query = '') {
        return `http://127.0.0.1:${this.webPort}/${query}`;
    }

    log() {
        return fs.readFileSync(path.join(this.folder, 'broker.log'), 'utf8');
    }

    static open() {
        return [...brokers];
    }

    async start() {
        const log = fs.openSync(path.join(this.folder, 'broker.log'), 'a');
        this.process = spawn('mosquitto', ['-c', path.join(this.folder, 'broker.conf')], { stdio: ['ignore', log, log] });
        fs.closeSync(log);
        const child = this.process;
        let exited = false;
        child.on('exit', () => { exited = true; });
        await waitUntil(async () => {
            if (exited) throw new Error('mosquitto exited:\n' + this.log());
            return (await accepts(this.webPort)) && (await accepts(this.mqttPort));
        }, 'mosquitto listening');
    }

    // SIGKILL: the broker dies as a crashed or unplugged server does.
    async kill(signal = 'SIGKILL') {
        const child = this.process;
        if (!child || child.exitCode !== null || child.signalCode !== null) return;
        const gone = new Promise((resolve) => child.once('exit', resolve));
        child.kill(signal);
        await gone;
        this.process = null;
    }

    async close() {
        brokers.delete(this);
        await this.kill('SIGTERM');
        fs.rmSync(this.folder, { recursive: true, force: true });
    }
}

module.exports = { Broker };
