// SPDX-License-Identifier: GPL-3.0-or-later
// The board fed by plant-stations, the program's own publisher for each
// station: its messages and last wills shown as the control room sees them,
// an unplugged and a silent station among them, and the whole plant gone
// offline when the player is killed.
'use strict';
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { test, before, after, afterEach } = require('node:test');
const { Broker } = require('./support/broker.cjs');
const { launchBrowser, openBoard } = require('./support/browser.cjs');
const { tile, tileNames } = require('./support/board-page.cjs');
const { eventually, PATIENCE_MS } = require('./support/wait.cjs');
const { keepEvidence } = require('./support/evidence.cjs');

const STATIONS = 12;
const names = Array.from({ length: STATIONS }, (_, i) => `hall-${String(i + 1).padStart(4, '0')}`);

let broker, browser, player, board;
let playerOutput = '';
before(async () => {
    assert.ok(process.env.PLANT_STATIONS, 'PLANT_STATIONS names the plant-stations program');
    try {
        broker = await Broker.start();
        browser = await launchBrowser();
    } catch (error) {
        await keepEvidence('start-up');
        throw error;
    }
});
afterEach(async (t) => {
    if (!t.passed) await keepEvidence(t.name, { logs: { 'player.log': playerOutput } });
});
after(async () => {
    if (player && player.exitCode === null && player.signalCode === null) player.kill('SIGKILL');
    await browser?.close();
    await broker?.close();
});

// The player says so once every station is connected to the broker; it
// ending first is the test's failure, with what it said.
function allConnected(child) {
    return new Promise((resolve, reject) => {
        const limit = setTimeout(() => reject(new Error(`plant-stations not connected:\n${playerOutput}`)), PATIENCE_MS);
        const heard = (chunk) => {
            playerOutput += chunk;
            if (/^plant-stations: \S+ to \S+ connected$/m.test(playerOutput)) {
                clearTimeout(limit);
                resolve();
            }
        };
        child.stdout.setEncoding('utf8').on('data', heard);
        child.stderr.setEncoding('utf8').on('data', heard);
        child.once('exit', (code, signal) => {
            clearTimeout(limit);
            reject(new Error(`plant-stations ended (${signal ?? code}):\n${playerOutput}`));
        });
    });
}

test('a played plant on the board, and killed: every station offline by its last will', async () => {
    player = spawn(process.env.PLANT_STATIONS, ['--broker', `mqtt://127.0.0.1:${broker.mqttPort}`, '--topic', 'plant',
        '--prefix', 'hall', '--stations', String(STATIONS), '--unplugged', '1', '--silent', '1', '--after', '4',
        '--separator', ','], { stdio: ['ignore', 'pipe', 'pipe'] });
    await allConnected(player);
    board = await openBoard(browser, broker.pageUrl('?topic=plant'));
    const { page } = board;

    await eventually(async () => assert.deepEqual(await tileNames(page), names));
    await eventually(async () => assert.equal(await page.locator('#count-online').textContent(), `${STATIONS} online`));
    await eventually(async () => {
        for (const name of names.slice(2)) {
            const shown = tile(page, name);
            assert.match(await shown.locator('.text').textContent(), /^-?\d+,0$/);
            assert.equal(await shown.locator('.unit').textContent(), 'kg');
            assert.equal(await shown.locator('.link').textContent(), '/dev/ttyUSB0 open');
        }
    });

    // hall-0001 unplugged, hall-0002 silent with its port open.
    await eventually(async () => assert.equal(await tile(page, 'hall-0001').locator('.link').textContent(), '/dev/ttyUSB0 closed'));
    await eventually(async () => {
        assert.match(await tile(page, 'hall-0002').locator('.age').textContent(), /^no reading for \d+ s$/);
        assert.equal(await tile(page, 'hall-0002').getAttribute('class'), 'tile silent');
        assert.equal(await page.locator('#count-silent').textContent(), '1 silent');
    });

    // Typed into the filter: one station of the twelve.
    await page.locator('#filter').click();
    await page.keyboard.type('0012');
    await eventually(async () => assert.deepEqual(await tileNames(page), ['hall-0012']));
    for (let i = 0; i < 4; i++) await page.keyboard.press('Backspace');
    await eventually(async () => assert.equal((await tileNames(page)).length, STATIONS));

    const gone = new Promise((resolve) => player.once('exit', resolve));
    player.kill('SIGKILL');
    await gone;
    await eventually(async () => {
        assert.equal(await page.locator('#count-offline').textContent(), `${STATIONS} offline`);
        for (const name of names) assert.equal(await tile(page, name).locator('.link').textContent(), 'offline');
    });
    await board.expectNothingRan();
    await board.close();
});
