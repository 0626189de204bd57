// SPDX-License-Identifier: GPL-3.0-or-later
// The page's address chooses the broker and the topic: a usable one is
// followed, anything else is named as unusable and nothing is run.
'use strict';
const assert = require('node:assert/strict');
const { test, before, after, afterEach } = require('node:test');
const { Broker } = require('./support/broker.cjs');
const { launchBrowser, openBoard } = require('./support/browser.cjs');
const { connectPublisher, weight } = require('./support/publisher.cjs');
const { tileNames } = require('./support/board-page.cjs');
const { eventually } = require('./support/wait.cjs');
const { keepEvidenceOnFailure } = require('./support/evidence.cjs');

let broker, browser;
before(async () => {
    broker = await Broker.start();
    browser = await launchBrowser();
    const station = await connectPublisher(broker.mqttPort);
    await station.send('scale-display/default-topic/weight', weight('1,0', 1));
    await station.send('hall/2/east/weight', weight('2,0', 2));
    await station.close();
});
after(async () => {
    await browser?.close();
    await broker?.close();
});
afterEach(keepEvidenceOnFailure);

const NO_BROKER = 'No broker: give ?broker=ws://host:port/ in the address.';
const NO_TOPIC = 'The topic in the address is not usable (no +, # or empty topic).';

test('the broker and topic from the address, or what is wrong with them', async () => {
    const port = broker.webPort;
    const cases = [
        // query, the connection line, the tiles
        ['', /^Connected to ws:\/\/127\.0\.0\.1:\d+\/$/, ['default-topic']],
        [`?broker=ws://localhost:${port}/&topic=hall/2`, new RegExp(`^Connected to ws://localhost:${port}/$`), ['east']],
        ['?broker=javascript:alert(1)', NO_BROKER, []],
        [`?broker=http://127.0.0.1:${port}/`, NO_BROKER, []],
        [`?broker=ws://board:secret@127.0.0.1:${port}/`, NO_BROKER, []],
        ['?broker=not a url', NO_BROKER, []],
        ['?topic=%23', NO_TOPIC, []],
        ['?topic=hall/%2B', NO_TOPIC, []],
        ['?topic=', NO_TOPIC, []],
    ];
    // All at once: a page's load from mosquitto is mostly waiting.
    await Promise.all(cases.map(async ([query, says, tiles]) => {
        const board = await openBoard(browser, broker.pageUrl(query));
        const { page } = board;
        await eventually(async () => {
            const line = await page.locator('#connection').textContent();
            if (typeof says === 'string') assert.equal(line, says, query);
            else assert.match(line, says, query);
            assert.deepEqual(await tileNames(page), tiles, query);
        });
        await board.expectNothingRan();
        await board.close();
    }));
});

// Not the page over https:// from the same listener: mosquitto 2.0.11
// offers browsers HTTP/2 there and then cannot serve it.
test('a board connects over wss:// to a listener with TLS', async (t) => {
    const secure = await Broker.start({ tls: true });
    t.after(() => secure.close());
    const station = await connectPublisher(secure.mqttPort);
    await station.send('scale-display/north/weight', weight('-1234,0', -1234));
    await station.close();
    const url = secure.pageUrl(`?broker=wss://127.0.0.1:${secure.securePort}/`);
    const board = await openBoard(browser, url, { trustAnyCertificate: true });
    const { page } = board;
    await eventually(async () => assert.equal(await page.locator('#connection').textContent(),
        `Connected to wss://127.0.0.1:${secure.securePort}/`));
    await eventually(async () => assert.deepEqual(await tileNames(page), ['north']));
    await board.expectNothingRan();
    await board.close();
});
