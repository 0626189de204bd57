// SPDX-License-Identifier: GPL-3.0-or-later
// The board fed by the real program at a station, its scale simulated and
// its window driven as the operator drives it (real clicks on a virtual X
// screen, read back through the accessibility bus): every weight text the
// window shows reaches the tile, in order and as written there; the link
// states follow Connect, Disconnect and an unplugged scale; a killed
// program is offline by its last will and online again when restarted.
'use strict';
const assert = require('node:assert/strict');
const { test, before, after, afterEach } = require('node:test');
const { Broker } = require('./support/broker.cjs');
const { launchBrowser, openBoard } = require('./support/browser.cjs');
const { tile } = require('./support/board-page.cjs');
const { StationWindow } = require('./support/station-window.cjs');
const { keepEvidence } = require('./support/evidence.cjs');
const { eventually } = require('./support/wait.cjs');

const WEIGHT = 'Current weight';
const CONNECT = 'Connect';  // the one button for Connect and Disconnect

let broker, browser, station, board;
before(async () => {
    try {
        broker = await Broker.start();
        browser = await launchBrowser();
        station = await StationWindow.start();
    } catch (error) {
        await keepEvidence('start-up', { station });
        throw error;
    }
});
afterEach(async (t) => {
    if (!t.passed) await keepEvidence(t.name, { station });
    await board?.close();
    board = null;
});
after(async () => {
    await station?.close();
    await browser?.close();
    await broker?.close();
});

function publishTo(name, topic) {
    return { Broker: `mqtt://127.0.0.1:${broker.mqttPort}`, Station: name, Topic: topic };
}

// The program and the board both at work: the program's panels say it
// publishes, the board shows its station.
async function stationOnBoard(name, topic, numericLocale = null) {
    await station.startProgram(publishTo(name, topic), numericLocale);
    await eventually(async () => assert.equal((await station.status())[1], 'MQTT: connected'));
    board = await openBoard(browser, broker.pageUrl(`?topic=${topic}`));
    return tile(board.page, name);
}

// Every weight text the tile of this station shows from now on, in order,
// each once; seen by the page itself as the DOM changes, so none is missed.
function watchTileTexts(page, name) {
    return page.evaluate((station) => {
        window.seenTexts = [];
        const look = () => {
            for (const shown of document.querySelectorAll('.tiles .tile')) {
                if (shown.querySelector('.name').textContent !== station) continue;
                const text = shown.querySelector('.text').textContent;
                if (window.seenTexts.at(-1) !== text) window.seenTexts.push(text);
            }
        };
        new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
        look();
    }, name);
}
const tileTexts = (page) => page.evaluate(() => window.seenTexts);

// Held long enough for each reading to be polled and shown, short enough
// for a whole loop in a few seconds.
const HOLD_MS = 800;
const PLAYED = [1234, -250, 123456, 100000, 7];
const SCRIPT = PLAYED.map((weight) => `weight ${weight}\nwait ${HOLD_MS}\n`).join('') + 'loop\n';
// The window's texts of PLAYED, with "#" for the decimal separator.
const SHOWN = ['1234#0', '-250#0', '1#2346E5', '1E5', '7#0'];

const separators = [
    // the operator's numeric locale, the decimal separator the window shows
    [null, '.'],
    ['bg_BG.UTF-8', ','],
];
for (const [numericLocale, separator] of separators) {
    test(`every weight text the window shows is on the board, in order, with its "${separator}"; Connect and Disconnect open and close the tile`, async (t) => {
        const name = `scale-${numericLocale ? 'bg' : 'c'}`;
        const link = await station.startScale(SCRIPT);
        const shown = await stationOnBoard(name, 'texts', numericLocale);
        const { page } = board;
        await eventually(async () => assert.equal(await shown.locator('.link').textContent(), `${link} closed`));
        await watchTileTexts(page, name);
        await station.record(WEIGHT);

        await station.click(CONNECT);
        await eventually(async () => assert.equal((await station.status())[0], `${link} is OPEN`));
        await eventually(async () => assert.equal(await shown.locator('.link').textContent(), `${link} open`));
        assert.equal(await shown.getAttribute('class'), 'tile live');
        // A whole loop of the script, and one more.
        await eventually(async () => assert.ok((await station.recorded(WEIGHT)).filter(Boolean).length > PLAYED.length));
        await station.click(CONNECT);
        await eventually(async () => assert.equal((await station.status())[0], `${link} is CLOSED`));
        await eventually(async () => assert.equal(await shown.locator('.link').textContent(), `${link} closed`));
        assert.equal(await shown.getAttribute('class'), 'tile closed');

        // The box is empty before the first reading; the tile shows a dash.
        const inWindow = (await station.recorded(WEIGHT)).filter((text) => text !== '');
        t.diagnostic(`the window showed ${JSON.stringify(inWindow)}`);
        await eventually(async () => assert.deepEqual((await tileTexts(page)).filter((text) => text !== '–'), inWindow));
        // In the script's order, from wherever the loop stood at Connect.
        const expected = SHOWN.map((text) => text.replace('#', separator));
        const first = expected.indexOf(inWindow[0]);
        assert.notEqual(first, -1, `the window showed ${JSON.stringify(inWindow)}`);
        assert.deepEqual(inWindow, inWindow.map((_, i) => expected[(first + i) % expected.length]));
        await board.expectNothingRan();
    });
}

test('the scale unplugged closes the tile; kill -9 of the program shows it offline, and restarted it is online with the scale\'s weight', async () => {
    const name = 'weighbridge';
    const link = await station.startScale('weight 2500\n');
    const shown = await stationOnBoard(name, 'links');
    const { page } = board;
    const says = (text) => eventually(async () => assert.equal(await shown.locator('.link').textContent(), text));
    await says(`${link} closed`);

    await station.click(CONNECT);
    await says(`${link} open`);
    await eventually(async () => assert.equal(await station.text(WEIGHT), '2500.0'));
    await eventually(async () => assert.equal(await shown.locator('.text').textContent(), '2500.0'));

    // Unplugged: the window's box says so, and the tile says closed while
    // the box is still open.
    await station.unplug();
    const box = await station.box();
    assert.deepEqual(box.buttons, ['OK'], JSON.stringify(box));
    await says(`${link} closed`);
    assert.equal((await station.status())[0], `${link} is CLOSED`);
    await station.closeBox('OK');

    await station.kill();
    await says('offline');
    assert.equal(await shown.getAttribute('class'), 'tile offline');
    await eventually(async () => assert.equal(await page.locator('#counts').textContent(), '0 online 1 offline 0 silent'));

    // Plugged in again with another load on it, the program started again.
    await station.startScale('weight 4321\n');
    await station.startProgram(null);
    await says(`${link} closed`);
    await eventually(async () => assert.equal(await page.locator('#counts').textContent(), '1 online 0 offline 0 silent'));
    await station.click(CONNECT);
    await says(`${link} open`);
    await eventually(async () => assert.equal(await station.text(WEIGHT), '4321.0'));
    await eventually(async () => assert.equal(await shown.locator('.text').textContent(), '4321.0'));
    assert.equal(await shown.getAttribute('class'), 'tile live');
    await board.expectNothingRan();
});
