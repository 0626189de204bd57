// SPDX-License-Identifier: GPL-3.0-or-later
// The real program at a station, driven as its operator drives it: real
// clicks on a virtual X screen, the window read back through the
// accessibility bus, the simulated scale behind it. The work is done by
// station_operator.py (the desktop tests' helpers) in a D-Bus session of
// its own; this is its side in the board's tests.
'use strict';
const { spawn } = require('node:child_process');
const path = require('node:path');

const HELPER = path.join(__dirname, 'station_operator.py');
// Debian's python3-pyatspi and python3-xlib belong to the system's Python.
const PYTHON = process.env.STATION_PYTHON || '/usr/bin/python3';

class StationWindow {
    static async start() {
        const station = new StationWindow();
        await station.call('start_screen');
        return station;
    }

    constructor() {
        this.child = spawn('dbus-run-session', ['--', PYTHON, '-B', HELPER], { stdio: ['pipe', 'pipe', 'pipe'] });
        this.waiting = [];
        this.stderr = '';
        let pending = '';
        this.child.stdout.setEncoding('utf8');
        this.child.stdout.on('data', (chunk) => {
            pending += chunk;
            const lines = pending.split('\n');
            pending = lines.pop();
            for (const line of lines) {
                const answer = JSON.parse(line);
                const { resolve, reject, call } = this.waiting.shift();
                if ('error' in answer) reject(new Error(`${call}: ${answer.error}`));
                else resolve(answer.value);
            }
        });
        this.child.stderr.setEncoding('utf8');
        this.child.stderr.on('data', (chunk) => { this.stderr += chunk; });
        this.exited = new Promise((resolve) => this.child.once('exit', resolve));
        this.child.once('exit', (code, signal) => {
            for (const { reject, call } of this.waiting.splice(0))
                reject(new Error(`${call}: the station's operator ended (${signal ?? code}):\n${this.stderr}`));
        });
        this.child.once('error', (error) => {
            for (const { reject } of this.waiting.splice(0)) reject(error);
        });
    }

    // Answers come in the order asked.
    call(call, args = {}) {
        return new Promise((resolve, reject) => {
            this.waiting.push({ resolve, reject, call });
            this.child.stdin.write(JSON.stringify({ call, args }) + '\n');
        });
    }

    // The scale plays script; its link's path, which stays the same when a
    // scale is plugged in again.
    startScale(script) { return this.call('start_scale', { script }); }
    unplug() { return this.call('unplug'); }
    // publish: the [Publish] keys of a settings file written for the
    // scale's link, or null to keep the file the last run left.
    startProgram(publish, numericLocale = null) {
        return this.call('start_program', { publish, numeric_locale: numericLocale });
    }
    click(name) { return this.call('click', { name }); }
    text(name) { return this.call('text', { name }); }
    // The status bar's panels: the port's state, then publishing's.
    status() { return this.call('status'); }
    box() { return this.call('box'); }
    closeBox(button = 'OK') { return this.call('close_box', { button }); }
    kill() { return this.call('kill'); }
    // Every text the control shows from now on, each once as it changes.
    record(name) { return this.call('record', { name }); }
    recorded(name) { return this.call('recorded', { name }); }
    logs() { return this.call('logs'); }
    screenshot(file) { return this.call('screenshot', { path: file }); }

    async close() {
        if (this.child.exitCode === null && this.child.signalCode === null) {
            this.child.stdin.end();
            await this.exited;
        }
    }
}

module.exports = { StationWindow };
