// SPDX-License-Identifier: GPL-3.0-or-later
// Whatever anyone who may publish sends: markup in names and texts, messages
// that are not JSON or of the wrong shape, too large, not UTF-8, a weight
// text of 5,000 characters, topics too deep, ten thousand stations. The
// board shows it as text, runs none of it, keeps working and keeps its size.
'use strict';
const assert = require('node:assert/strict');
const { describe, test, before, after, afterEach } = require('node:test');
const { Broker } = require('./support/broker.cjs');
const { launchBrowser, openBoard } = require('./support/browser.cjs');
const { connectPublisher, weight, state } = require('./support/publisher.cjs');
const { tile, tileNames } = require('./support/board-page.cjs');
const { eventually } = require('./support/wait.cjs');
const { keepEvidenceOnFailure } = require('./support/evidence.cjs');

let broker, browser, station;
before(async () => {
    broker = await Broker.start();
    browser = await launchBrowser();
    station = await connectPublisher(broker.mqttPort);
});
after(async () => {
    await station?.close();
    await browser?.close();
    await broker?.close();
});
afterEach(keepEvidenceOnFailure);

const NOT_UTF8 = Buffer.concat([Buffer.from('{"text": "12'), Buffer.from([0xff, 0xc3]), Buffer.from('3", "unit": "kg"}')]);

// name, topic's last level, payload, what the tile then shows
const CASES = [
    ['<img src=x onerror=alert(1)>', 'weight', weight('5,0', 5), { text: '5,0' }],
    ['<svg onload=window.__pwned=1>', 'weight', weight('6,0', 6), { text: '6,0' }],
    ['markup-text', 'weight', { text: '<img src=x onerror=alert(2)>', unit: '<b>kg</b>' },
        { text: '<img src=x onerror=alert(2)>', unit: '<b>kg</b>' }],
    ['not-json', 'weight', 'hello {', { text: '–', problem: 'message not JSON' }],
    ['array', 'weight', '[1, 2, 3]', { problem: 'message not understood' }],
    ['number', 'weight', '42', { problem: 'message not understood' }],
    ['null', 'state', 'null', { problem: 'message not understood', link: 'state unknown' }],
    ['no-fields', 'weight', '{}', { problem: 'weight not understood' }],
    ['text-a-number', 'weight', { weight: 12, text: 12, unit: 'kg' }, { text: '–', problem: 'weight not understood' }],
    ['text-an-object', 'weight', { text: { toString: 'x' } }, { problem: 'weight not understood' }],
    ['unit-a-number', 'weight', { text: '3,0', unit: 3 }, { text: '3,0', unit: '' }],
    ['online-a-word', 'state', { online: 'yes', port: 'COM1', open: true }, { problem: 'state not understood', link: 'state unknown' }],
    ['port-an-object', 'state', { online: true, port: { name: 'COM1' }, open: 'yes' }, { link: 'port closed' }],
    ['not-utf-8', 'weight', NOT_UTF8, { text: '12\ufffd\ufffd3', unit: 'kg' }],
    ['long-text', 'weight', weight('9'.repeat(5000), 9), { text: '9'.repeat(31) + '\u2026' }],
    ['turns\u202eright-to-left', 'weight', weight('\u202e4,0', 4), { name: 'turns\ufffdright-to-left', text: '\ufffd4,0' }],
    // Last: mosquitto 2.0.11 sends a websocket client about 40 kB a second,
    // so this one takes half a minute to arrive, and holds up what follows.
    ['one-megabyte', 'weight', JSON.stringify({ text: 'x'.repeat(1 << 20) }), { problem: 'message too large' }],
];

// Side by side: the megabyte's half minute is spent waiting.
describe('bad input', { concurrency: true }, () => {
    // At QoS 1 a message reaches the board through its MQTT client; at QoS
    // 0, as the stations send their weights, the board's socket worker
    // takes it apart itself.
    for (const [qos, topic] of [[1, 'bad'], [0, 'bad-qos0']])
    test(`bad messages and names are shown as text or refused, and run nothing (QoS ${qos})`, async () => {
        const send = (name, payload) => station.send(name, payload, { qos });
        const board = await openBoard(browser, broker.pageUrl('?topic=' + topic));
        const { page } = board;
        await eventually(async () => assert.match(await page.locator('#connection').textContent(), /^Connected/));
        await send(`${topic}/good/state`, state('COM1', true));
        await send(`${topic}/good/weight`, weight('1,0', 1));
        // Deeper or shallower than <topic>/<station>/<kind>: no station.
        await send(`${topic}/` + Array(20).fill('deep').join('/') + '/weight', weight('1,0', 1));
        await send(`${topic}/shallow`, weight('1,0', 1));
        await send(`${topic}/wrong-kind/reading`, weight('1,0', 1));
        for (const [name, kind, payload] of CASES) await send(`${topic}/${name}/${kind}`, payload);

        const expectedNames = ['good', ...CASES.map(([name, , , shows]) => shows.name ?? name)];
        await eventually(async () => assert.deepEqual((await tileNames(page)).sort(), expectedNames.sort()), 90000);
        for (const [name, , , shows] of CASES) {
            const shown = tile(page, shows.name ?? name);
            for (const part of ['text', 'unit', 'problem', 'link'])
                if (part in shows) assert.equal(await shown.locator('.' + part).textContent(), shows[part], `${name}: ${part}`);
        }

        // The 5,000 characters, cut, and the tile as large as any other.
        const long = await tile(page, 'long-text').boundingBox();
        const good = await tile(page, 'good').boundingBox();
        for (const side of ['width', 'height'])
            assert.ok(Math.abs(long[side] - good[side]) < 1, `${side}: ${long[side]} beside ${good[side]}`);

        // Still working: a good message mends a station that sent a bad one.
        await send(`${topic}/not-json/weight`, weight('2,5', 2.5));
        await eventually(async () => assert.equal(await tile(page, 'not-json').locator('.text').textContent(), '2,5'));
        assert.equal(await tile(page, 'not-json').locator('.problem').textContent(), '');
        await board.expectNothingRan();
        await board.close();
    });

    test('ten thousand stations: 5,000 followed, 500 tiles shown, the rest counted', async () => {
        const names = Array.from({ length: 10000 }, (_, i) => `st-${String(i).padStart(5, '0')}`);
        for (let i = 0; i < names.length; i += 500)
            await Promise.all(names.slice(i, i + 500).map((name) => station.send(`many/${name}/weight`, weight('1,0', 1), { qos: 0 })));

        const board = await openBoard(browser, broker.pageUrl('?topic=many'));
        const { page } = board;
        await eventually(async () => assert.equal(await page.locator('#notes').textContent(),
            '4,500 more stations not shown: narrow the filter. 5,000 stations beyond the first 5,000 not followed.'), 60000);
        assert.equal(await page.locator('.tiles .tile').count(), 500);

        // Still answering the keyboard: one followed station found by name.
        const first = (await tileNames(page))[0];
        await page.locator('#filter').click();
        await page.keyboard.type(first);
        await eventually(async () => assert.deepEqual(await tileNames(page), [first]));
        assert.equal(await page.locator('#notes').textContent(), '5,000 stations beyond the first 5,000 not followed.');
        await board.expectNothingRan();
        await board.close();
    });
});
