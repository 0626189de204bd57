// SPDX-License-Identifier: GPL-3.0-or-later
// The plant board's figures, in Debian's Chromium against mosquitto: the
// page's load from the broker, 5,000 stations arriving at once, a stream of
// readings, and what the page holds in memory. Prints; passes or fails
// nothing. Run by bench/board/run.sh.
'use strict';
const { Broker } = require('../../tests/board/support/broker.cjs');
const { launchBrowser, openBoard } = require('../../tests/board/support/browser.cjs');
const { connectPublisher, weight, state } = require('../../tests/board/support/publisher.cjs');
const { tile } = require('../../tests/board/support/board-page.cjs');
const { waitUntil } = require('../../tests/board/support/wait.cjs');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const line = (what, figure) => console.log(`${what.padEnd(58)} ${figure}`);

// The page's own counters, through one DevTools session per page; garbage
// collected first, so that the heap is what the page holds.
const sessions = new WeakMap();
async function metrics(page) {
    let session = sessions.get(page);
    if (!session) {
        session = await page.context().newCDPSession(page);
        await session.send('Performance.enable');
        sessions.set(page, session);
    }
    await session.send('HeapProfiler.collectGarbage');
    const { metrics: list } = await session.send('Performance.getMetrics');
    return Object.fromEntries(list.map(({ name, value }) => [name, value]));
}

async function sendAll(station, messages, qos = 0) {
    for (let i = 0; i < messages.length; i += 1000)
        await Promise.all(messages.slice(i, i + 1000).map(([topic, body]) => station.send(topic, body, { qos })));
}

(async () => {
    const broker = await Broker.start();
    const browser = await launchBrowser();
    const station = await connectPublisher(broker.mqttPort);
    try {
        const loads = [];
        for (let i = 0; i < 5; i++) {
            const started = Date.now();
            const board = await openBoard(browser, broker.pageUrl('?topic=empty'));
            loads.push(Date.now() - started);
            await board.close();
        }
        line('page load from mosquitto (median of 5)', `${median(loads)} ms`);

        const names = Array.from({ length: 5000 }, (_, i) => `st-${String(i).padStart(4, '0')}`);
        await sendAll(station, names.flatMap((name) => [
            [`many/${name}/state`, state('COM1', true)],
            [`many/${name}/weight`, weight(String(i(name)), i(name))],
        ]));
        function i(name) { return Number(name.slice(3)); }
        const started = Date.now();
        const board = await openBoard(browser, broker.pageUrl('?topic=many'));
        const { page } = board;
        await waitUntil(async () => (await page.locator('#count-online').textContent()) === '5000 online', '5,000 online', 120000);
        line('5,000 stations retained: page open to all counted', `${Date.now() - started} ms`);
        let figures = await metrics(page);
        line('  DOM nodes', figures.Nodes);
        line('  JS heap used', `${(figures.JSHeapUsedSize / 1e6).toFixed(1)} MB`);

        // A stream over the 500 stations shown, as fast as one publisher sends.
        const stream = [];
        for (let round = 0; round < 40; round++)
            for (const name of names.slice(0, 500)) stream.push([`many/${name}/weight`, weight(`${round},5`, round)]);
        const before = figures;
        const streamStarted = Date.now();
        await sendAll(station, stream);
        const last = tile(page, names[499]).locator('.text');
        await waitUntil(async () => (await last.textContent()) === '39,5', 'the last reading shown', 120000);
        const took = Date.now() - streamStarted;
        figures = await metrics(page);
        line(`${stream.length} readings over 500 tiles: sent to all shown`, `${took} ms (${Math.round(stream.length / took * 1000)} a second)`);
        const busy = (name) => ((figures[name] - before[name]) * 1000).toFixed(0);
        line('  page main thread busy meanwhile (script, style, layout)',
            `${busy('TaskDuration')} ms (${busy('ScriptDuration')}, ${busy('RecalcStyleDuration')}, ${busy('LayoutDuration')})`);

        // One station's trend keeps 300 points however many come.
        // (Its trend full first: 300 readings, the page's limit.)
        await sendAll(station, Array.from({ length: 300 }, (_, n) => ['many/st-0000/weight', weight(`${n},1`, n)]));
        await waitUntil(async () => (await tile(page, 'st-0000').locator('.text').textContent()) === '299,1', 'the 300th');
        const heapBefore = (await metrics(page)).JSHeapUsedSize;
        const many = Array.from({ length: 5000 }, (_, n) => ['many/st-0000/weight', weight(`${n},0`, n)]);
        await sendAll(station, many);
        await waitUntil(async () => (await tile(page, 'st-0000').locator('.text').textContent()) === '4999,0', 'the last of 5,000');
        figures = await metrics(page);
        line('5,000 more readings of one station: JS heap change', `${((figures.JSHeapUsedSize - heapBefore) / 1e6).toFixed(2)} MB`);
        await board.close();
    } finally {
        await station.close();
        await browser.close();
        await broker.close();
    }
})().catch((error) => {
    console.error(error);
    process.exitCode = 1;
});
