// SPDX-License-Identifier: GPL-3.0-or-later
// The board as an operator in the control room sees and uses it: tiles in
// name order with the stations' own texts, their link states, a station gone
// silent, the filter, one station large.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');
const { Broker } = require('./support/broker.cjs');
const { launchBrowser, openBoard } = require('./support/browser.cjs');
const { connectPublisher, weight, state, OFFLINE } = require('./support/publisher.cjs');
const { tile, tileNames } = require('./support/board-page.cjs');
const { eventually } = require('./support/wait.cjs');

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

test('stations in name order, each weight text exactly as its window shows it, in large digits', async () => {
    const stations = [
        // name, text, weight, unit, port, open
        ['weighbridge-north', '-1234,0', -1234, 'kg', 'COM3', true],
        ['bay-10', '0,5', 0.5, 't', '/dev/ttyUSB0', true],
        ['bay-2', '1.2346E+05', 123456, 'kg', 'COM1', true],
    ];
    for (const [name, text, value, unit, port, open] of stations) {
        await station.send(`plant/${name}/state`, state(port, open));
        await station.send(`plant/${name}/weight`, weight(text, value, unit));
    }
    // Another topic's station is not this board's.
    await station.send('scale-display/elsewhere/weight', weight('1', 1));
    const board = await openBoard(browser, broker.pageUrl('?topic=plant'));
    const { page } = board;

    await eventually(async () => assert.deepEqual(await tileNames(page), ['bay-2', 'bay-10', 'weighbridge-north']));
    for (const [name, text, , unit, port] of stations) {
        const shown = tile(page, name);
        assert.equal(await shown.locator('.text').textContent(), text);
        assert.equal(await shown.locator('.unit').textContent(), unit);
        assert.equal(await shown.locator('.link').textContent(), `${port} open`);
    }
    await eventually(async () => assert.match(await page.locator('#connection').textContent(), /^Connected/));
    assert.equal(await page.locator('#count-online').textContent(), '3 online');

    // Digits of at least 56 px on a 1080p screen, about 1.5 cm high on a
    // 24-inch one: readable from 5 m. The longest text still fits.
    const digits = tile(page, 'bay-2').locator('.text');
    const size = await digits.evaluate((element) => ({
        font: parseFloat(getComputedStyle(element).fontSize),
        needed: element.scrollWidth,
        room: element.clientWidth,
    }));
    assert.ok(size.font >= 56, `weight digits of ${size.font} px`);
    assert.ok(size.needed <= size.room, `"1.2346E+05" needs ${size.needed} px of ${size.room}`);

    // A few more readings for the trend, then the picture of the board.
    for (const [text, value] of [['-1200,0', -1200], ['-1180,5', -1180.5], ['-1234,0', -1234]])
        await station.send('plant/weighbridge-north/weight', weight(text, value));
    await eventually(async () => assert.match(await tile(page, 'bay-2').locator('.age').textContent(), /^steady [1-9]/));
    const artefacts = process.env.BOARD_ARTEFACTS;
    if (artefacts) {
        fs.mkdirSync(artefacts, { recursive: true });
        await page.screenshot({ path: path.join(artefacts, 'board.png'), clip: { x: 0, y: 0, width: 1920, height: 360 } });
    }
    await board.expectNothingRan();
    await board.close();
});
