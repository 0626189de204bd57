// SPDX-License-Identifier: GPL-3.0-or-later
// Waiting on a state, never on a time: the limit is only there so that a
// fault ends the test instead of hanging it, generous for a busy machine.
'use strict';
const { setTimeout: sleep } = require('node:timers/promises');

const PATIENCE_MS = 30000;

async function waitUntil(condition, what, patienceMs = PATIENCE_MS) {
    const until = Date.now() + patienceMs;
    for (;;) {
        if (await condition()) return;
        if (Date.now() > until) throw new Error(`gave up waiting for ${what}`);
        await sleep(50);
    }
}

module.exports = { waitUntil, PATIENCE_MS };

// Runs an assertion until it holds; past the limit its last failure is the
// test's.
async function eventually(check, patienceMs = PATIENCE_MS) {
    const until = Date.now() + patienceMs;
    for (;;) {
        try {
            return await check();
        } catch (error) {
            if (Date.now() > until) throw error;
        }
        await sleep(50);
    }
}

module.exports.eventually = eventually;
