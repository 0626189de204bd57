// SPDX-License-Identifier: GPL-3.0-or-later
// The board as an operator in the control room sees and uses it: tiles in
// name order with the stations' own texts, their link states, a station gone
// silent, the filter, one station large.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test, before, after, afterEach } = require('node:test');
const { Broker } = require('./support/broker.cjs');
const { launchBrowser, openBoard } = require('./support/browser.cjs');
const { connectPublisher, weight, state, OFFLINE } = require('./support/publisher.cjs');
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

test('link states as the stations send them: open, closed, offline by the last will', async () => {
    await station.send('states/north/state', state('COM3', true));
    await station.send('states/north/weight', weight('12,5', 12.5));
    await station.send('states/south/state', state('COM4', true));
    await station.send('states/south/weight', weight('7,0', 7));
    const board = await openBoard(browser, broker.pageUrl('?topic=states'));
    const { page } = board;
    const link = (name) => tile(page, name).locator('.link');
    const counts = () => page.locator('#counts').textContent();

    await eventually(async () => assert.equal(await link('north').textContent(), 'COM3 open'));
    await eventually(async () => assert.equal(await counts(), '2 online 0 offline 0 silent'));
    const steps = [
        // what the station sends, what its tile then says, the counts
        [state('COM3', false), 'COM3 closed', 'closed', '2 online 0 offline 0 silent'],
        [OFFLINE, 'offline', 'offline', '1 online 1 offline 0 silent'],
        [state('COM7', true), 'COM7 open', 'live', '2 online 0 offline 0 silent'],
    ];
    for (const [message, says, look, counted] of steps) {
        await station.send('states/north/state', message);
        await eventually(async () => assert.equal(await link('north').textContent(), says));
        assert.equal(await tile(page, 'north').getAttribute('class'), `tile ${look}`);
        await eventually(async () => assert.equal(await counts(), counted));
    }
    // The other station was never touched.
    assert.equal(await link('south').textContent(), 'COM4 open');
    await board.expectNothingRan();
    await board.close();
});

test('a station that stops reading with its port open is silent after 6 s, and live again with its next weight', async () => {
    await station.send('quiet/press/state', state('COM2', true));
    await station.send('quiet/press/weight', weight('850,0', 850));
    const board = await openBoard(browser, broker.pageUrl('?topic=quiet'));
    const { page } = board;
    const age = tile(page, 'press').locator('.age');

    await eventually(async () => assert.match(await age.textContent(), /^steady \d+ s$/));
    // Never called silent before its 6 s are up, whenever the check runs.
    const silentAfter = await eventually(async () => {
        const [, seconds] = (await age.textContent()).match(/^no reading for (\d+) s$/) ?? [];
        assert.ok(seconds, 'not silent yet');
        return Number(seconds);
    }, 60000);
    assert.ok(silentAfter >= 6, `silent after ${silentAfter} s`);
    assert.equal(await tile(page, 'press').getAttribute('class'), 'tile silent');
    assert.equal(await page.locator('#count-silent').textContent(), '1 silent');

    await station.send('quiet/press/weight', weight('850,0', 850));
    await eventually(async () => assert.match(await age.textContent(), /^steady \d+ s$/));
    assert.equal(await page.locator('#count-silent').textContent(), '0 silent');
    await board.expectNothingRan();
    await board.close();
});

test('the filter box narrows the tiles to the names typed into it', async () => {
    for (const name of ['hall1-press', 'hall1-bridge', 'hall2-press', 'yard'])
        await station.send(`filter/${name}/weight`, weight('1,0', 1));
    const board = await openBoard(browser, broker.pageUrl('?topic=filter'));
    const { page } = board;
    await eventually(async () => assert.equal((await tileNames(page)).length, 4));

    await page.locator('#filter').click();
    const typing = [
        // keys typed, the tiles left
        ['press', ['hall1-press', 'hall2-press']],
        ['{Backspace*5}HALL1', ['hall1-bridge', 'hall1-press']],
        ['{Backspace*5}nothing', []],
        ['{Backspace*7}', ['hall1-bridge', 'hall1-press', 'hall2-press', 'yard']],
    ];
    for (const [keys, left] of typing) {
        for (const [, key, count, text] of keys.matchAll(/\{(\w+)\*(\d+)\}|([^{]+)/g)) {
            if (text) await page.keyboard.type(text);
            else for (let i = 0; i < Number(count); i++) await page.keyboard.press(key);
        }
        await eventually(async () => assert.deepEqual(await tileNames(page), left));
    }
    await board.expectNothingRan();
    await board.close();
});

test('a tile chosen by keyboard shows its station large; Escape and Back return to the same tile', async () => {
    for (const [name, text] of [['alpha', '1,0'], ['beta', '-20,5'], ['gamma', '300']]) {
        await station.send(`keys/${name}/state`, state('COM1', true));
        await station.send(`keys/${name}/weight`, weight(text, 1));
    }
    const board = await openBoard(browser, broker.pageUrl('?topic=keys'));
    const { page } = board;
    await eventually(async () => assert.equal((await tileNames(page)).length, 3));
    const focusedLabel = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.id);

    // Filter first, then the tiles in name order.
    await page.keyboard.press('Tab');
    assert.equal(await focusedLabel(), 'filter');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.match(await focusedLabel(), /^beta: -20,5 kg, COM1 open, steady \d+ s$/);

    for (const leave of [() => page.keyboard.press('Escape'), () => page.getByRole('button', { name: 'Back' }).click()]) {
        await page.keyboard.press('Enter');
        await page.locator('#detail').waitFor({ state: 'visible' });
        assert.equal(await page.locator('#board').isVisible(), false);
        assert.equal(await page.locator('#detail-name').textContent(), 'beta');
        assert.equal(await page.locator('#detail-text').textContent(), '-20,5');
        const large = await page.locator('#detail-text').evaluate((element) => parseFloat(getComputedStyle(element).fontSize));
        assert.ok(large >= 200, `the large view's digits are ${large} px`);
        assert.equal(await focusedLabel(), 'back');
        // It follows the station while open.
        await station.send('keys/beta/weight', weight('-21,0', 1));
        await eventually(async () => assert.equal(await page.locator('#detail-text').textContent(), '-21,0'));

        await leave();
        await page.locator('#board').waitFor({ state: 'visible' });
        assert.equal(await page.locator('#detail').isVisible(), false);
        assert.match(await focusedLabel(), /^beta: /);
        // Back as it was, on the board too, before the next round opens it
        // and reads it at once.
        await station.send('keys/beta/weight', weight('-20,5', 1));
        await eventually(async () => assert.equal(await tile(page, 'beta').locator('.text').textContent(), '-20,5'));
    }
    await board.expectNothingRan();
    await board.close();
});
