// SPDX-License-Identifier: GPL-3.0-or-later
// The example broker configuration as shipped (packaging/examples), only its
// ports and file paths changed: it serves the board, wants a login, and its
// ACL lets each station write its own topics only and the board read only.
'use strict';
const assert = require('node:assert/strict');
const { test, before, after, afterEach } = require('node:test');
const mqtt = require('mqtt');
const { Broker } = require('./support/broker.cjs');
const { launchBrowser, openBoard } = require('./support/browser.cjs');
const { connectPublisher, weight, state } = require('./support/publisher.cjs');
const { tile } = require('./support/board-page.cjs');
const { waitUntil } = require('./support/wait.cjs');
const { keepEvidenceOnFailure } = require('./support/evidence.cjs');

const USERS = { board: 'board-secret', north: 'north-secret', south: 'south-secret' };
const as = (user) => ({ username: user, password: USERS[user] });

let broker;
before(async () => {
    broker = await Broker.fromExample(USERS);
});
after(() => broker?.close());
afterEach(keepEvidenceOnFailure);

test('stations write only their own topics, the board only reads, strangers and large messages are refused', async () => {
    const north = await connectPublisher(broker.mqttPort, as('north'));
    const board = await connectPublisher(broker.mqttPort, as('board'));
    const attempts = [
        // who, topic, allowed
        [north, 'scale-display/north/weight', true],
        [north, 'scale-display/north/state', true],
        [north, 'scale-display/south/weight', false],
        [north, 'plant/north/weight', false],
        [board, 'scale-display/board/weight', false],
        [board, 'scale-display/north/state', false],
    ];
    for (const [who, topic] of attempts) await who.send(topic, weight(topic, 1));
    await north.send('scale-display/north/big', { text: 'x'.repeat(20000) });
    await board.close();

    // Retained, so a reader that comes now gets whatever was let through;
    // a live message after its subscription marks the end of them.
    const reader = await mqtt.connectAsync(`mqtt://127.0.0.1:${broker.mqttPort}`, as('board'));
    const seen = [];
    reader.on('message', (topic, payload) => seen.push([topic, JSON.parse(payload).text]));
    await reader.subscribeAsync(['scale-display/+/weight', 'scale-display/+/state', 'scale-display/north/big'], { qos: 1 });
    await north.send('scale-display/north/state', state('END', true), { retain: false });
    await waitUntil(() => seen.some(([, text]) => text === undefined), 'the end marker');
    assert.deepEqual(seen.map(([topic]) => topic).sort(),
        [...attempts.filter(([, , allowed]) => allowed).map(([, topic]) => topic), 'scale-display/north/state'].sort());
    await reader.endAsync(true);
    await north.close();

    await assert.rejects(mqtt.connectAsync(`mqtt://127.0.0.1:${broker.mqttPort}`, { reconnectPeriod: 0 }), /Not authorized/);
});

test('the board, served by it, logs in as board and shows a station', async (t) => {
    const north = await connectPublisher(broker.mqttPort, as('north'));
    t.after(() => north.close());
    await north.send('scale-display/north/state', state('COM3', true));
    await north.send('scale-display/north/weight', weight('-1234,0', -1234));
    const browser = await launchBrowser();
    t.after(() => browser.close());
    const shown = await openBoard(browser, broker.pageUrl());
    const { page } = shown;
    await page.getByLabel('User').click();
    await page.keyboard.type('board');
    await page.keyboard.press('Tab');
    await page.keyboard.type(USERS.board);
    await page.keyboard.press('Enter');
    await tile(page, 'north').locator('.text').getByText('-1234,0', { exact: true }).waitFor();
    await shown.expectNothingRan();
});
