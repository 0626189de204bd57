// SPDX-License-Identifier: GPL-3.0-or-later
// The MQTT client beside the board is the pinned package's browser build,
// byte for byte, with its licence: tools/update-board-vendor.sh put it
// there, nobody edited it, and the tests run the version the board ships.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');

const board = path.resolve(__dirname, '../../board');
const pinned = (lockFile) => JSON.parse(fs.readFileSync(lockFile, 'utf8')).packages['node_modules/mqtt'].version;

test('board/vendor/ holds the pinned MQTT.js browser build and its licence', () => {
    const installed = path.dirname(require.resolve('mqtt/package.json'));
    const version = require('mqtt/package.json').version;
    assert.equal(pinned(path.join(board, 'package-lock.json')), version);
    assert.equal(pinned(path.join(__dirname, 'package-lock.json')), version);
    const files = [
        ['mqtt.min.js', path.join(installed, 'dist', 'mqtt.min.js')],
        ['mqtt.LICENSE.md', path.join(installed, 'LICENSE.md')],
    ];
    for (const [shipped, from] of files)
        assert.ok(fs.readFileSync(path.join(board, 'vendor', shipped)).equals(fs.readFileSync(from)), `vendor/${shipped}`);
});
