// SPDX-License-Identifier: GPL-3.0-or-later
// The board and its broker: killed and back, and one that asks for a login.
'use strict';
const assert = require('node:assert/strict');
const { test, afterEach } = require('node:test');
const { Broker } = require('./support/broker.cjs');
const { launchBrowser, openBoard } = require('./support/browser.cjs');
const { connectPublisher, weight, state } = require('./support/publisher.cjs');
const { tile } = require('./support/board-page.cjs');
const { eventually } = require('./support/wait.cjs');
const { keepEvidenceOnFailure } = require('./support/evidence.cjs');

const connection = (page) => page.locator('#connection').textContent();

afterEach(keepEvidenceOnFailure);

test('the broker killed: the board says so, reconnects by itself and shows the retained values again', async (t) => {
    const broker = await Broker.start();
    const browser = await launchBrowser();
    t.after(async () => {
        await browser.close();
        await broker.close();
    });
    // A station as the program is one: after each reconnection it sends its
    // state and its latest weight again, retained.
    let latest = weight('100,0', 100);
    const station = await connectPublisher(broker.mqttPort);
    t.after(() => station.close());
    station.client.on('connect', () => {
        station.send('plant/north/state', state('COM3', true)).catch(() => {});
        station.send('plant/north/weight', latest).catch(() => {});
    });
    await station.send('plant/north/state', state('COM3', true));
    await station.send('plant/north/weight', latest);

    const board = await openBoard(browser, broker.pageUrl('?topic=plant'));
    const { page } = board;
    const text = tile(page, 'north').locator('.text');
    await eventually(async () => assert.equal(await text.textContent(), '100,0'));
    await eventually(async () => assert.match(await connection(page), /^Connected/));

    await broker.kill();
    await eventually(async () => assert.equal(await connection(page), 'Connection lost, retrying…'));
    // What the board showed stays while the broker is away.
    assert.equal(await text.textContent(), '100,0');

    latest = weight('250,5', 250.5);
    await broker.start();
    await eventually(async () => assert.match(await connection(page), /^Connected/));
    await eventually(async () => assert.equal(await text.textContent(), '250,5'));
    assert.equal(await tile(page, 'north').locator('.link').textContent(), 'COM3 open');
    // The connection line is the page's one live region: readings are not
    // read out as they come.
    assert.equal(await page.locator('[aria-live], [role=status], [role=alert], [role=log]').count(), 1);
    await board.expectNothingRan();
});

test('a broker that asks for a login: the form, a refusal, then the stations; the password kept nowhere', async (t) => {
    const PASSWORD = 'correct horse 7!';
    const broker = await Broker.start({ users: { board: PASSWORD, north: 'station-secret' } });
    const browser = await launchBrowser();
    t.after(async () => {
        await browser.close();
        await broker.close();
    });
    const station = await connectPublisher(broker.mqttPort, { username: 'north', password: 'station-secret' });
    t.after(() => station.close());
    await station.send('plant/north/weight', weight('42,0', 42));

    const board = await openBoard(browser, broker.pageUrl('?topic=plant'));
    const { page, context } = board;
    const form = page.locator('#login');
    await form.waitFor({ state: 'visible' });
    assert.equal(await page.locator('#login-message').textContent(), 'The broker asks for a login.');

    const attempts = [
        // user, password, what follows
        ['board', 'wrong', 'The broker refused this user or password.'],
        ['board', PASSWORD, null],
    ];
    for (const [user, password, refusal] of attempts) {
        await page.getByLabel('User').fill('');
        await page.getByLabel('User').click();
        await page.keyboard.type(user);
        await page.keyboard.press('Tab');
        await page.keyboard.type(password);
        await page.keyboard.press('Enter');
        if (refusal) {
            await eventually(async () => assert.equal(await page.locator('#login-message').textContent(), refusal));
            await form.waitFor({ state: 'visible' });
            assert.equal(await page.getByLabel('Password').inputValue(), '');
        }
    }
    await eventually(async () => assert.equal(await tile(page, 'north').locator('.text').textContent(), '42,0'));
    assert.equal(await form.isVisible(), false);

    // Not in the address, the storage or a cookie.
    assert.equal(page.url(), broker.pageUrl('?topic=plant'));
    const kept = await page.evaluate(() => ({
        local: localStorage.length,
        session: sessionStorage.length,
        cookie: document.cookie,
    }));
    assert.deepEqual(kept, { local: 0, session: 0, cookie: '' });
    assert.deepEqual(await context.cookies(), []);
    assert.equal(await page.getByLabel('Password').inputValue(), '');
    await board.expectNothingRan();
});

// A plant's thousands of frames a second are read off the page's main
// thread, by the board's worker; where that worker cannot start, the page
// reads its socket itself and shows the same.
test('the broker read in the board\'s worker, or by the page itself without it', async (t) => {
    const broker = await Broker.start();
    const browser = await launchBrowser();
    t.after(async () => {
        await browser.close();
        await broker.close();
    });
    const station = await connectPublisher(broker.mqttPort);
    t.after(() => station.close());
    await station.send('plant/north/weight', weight('7,5', 7.5));

    const cases = [
        // files not served, sockets open in the worker
        [[], 1],
        [['board-socket.js'], 0],
    ];
    for (const [missing, inWorker] of cases) {
        const board = await openBoard(browser, broker.pageUrl('?topic=plant'), { missing });
        const { page } = board;
        const text = tile(page, 'north').locator('.text');
        await eventually(async () => assert.equal(await text.textContent(), '7,5', String(missing)));
        await eventually(async () => assert.match(await connection(page), /^Connected/, String(missing)));
        const worker = page.workers().find((w) => w.url().endsWith('/board-socket.js'));
        assert.equal(worker ? await worker.evaluate(() => sockets.size) : 0, inWorker, String(missing));
        // Readings after the first still come, in either case.
        await station.send('plant/north/weight', weight('8,25', 8.25));
        await eventually(async () => assert.equal(await text.textContent(), '8,25', String(missing)));
        await station.send('plant/north/weight', weight('7,5', 7.5));
        await board.expectNothingRan();
        await board.close();
    }
});
