// SPDX-License-Identifier: GPL-3.0-or-later
// A plant on one board: 50, 200 and 1,000 stations of plant-stations (the
// window's own publisher, three readings a second each) through mosquitto to
// the board in Debian's Chromium. All times on the machine's one wall clock:
// a reading's "time" (when the station showed it) against the moment its
// text is in the page's DOM. Prints; passes or fails nothing. Run by
// bench/board/run.sh with the build folder's plant-stations.
'use strict';
const fs = require('node:fs');
const { spawn } = require('node:child_process');
const mqtt = require('mqtt');
const { Broker } = require('../../tests/board/support/broker.cjs');
const { launchBrowser, openBoard } = require('../../tests/board/support/browser.cjs');
const { waitUntil } = require('../../tests/board/support/wait.cjs');

const PLAYER = process.env.PLANT_STATIONS;
const SIZES = (process.env.PLANT_SIZES || '50,200,1000').split(',').map(Number);
const SETTLE_MS = 5000;
const MEASURE_MS = 20000;
const GOAL = '1,000 stations: p99 <= 100 ms, main thread <= 25% of one core';

const line = (what, figure) => console.log(`  ${what.padEnd(52)} ${figure}`);
const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
const TICK = 100; // clock ticks a second of /proc/<pid>/stat on Linux

// Seconds of CPU (user and system) a process has used.
function cpuSeconds(pid) {
    const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / TICK;
}
function playerCpu(pid) {
    // The player and the processes it forks, each at most 250 stations.
    const children = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean);
    return [pid, ...children.map(Number)].reduce((sum, p) => sum + cpuSeconds(p), 0);
}

// Every change of a tile's weight text, stamped when it is in the DOM.
function watchTexts() {
    window.__seen = [];
    new MutationObserver((mutations) => {
        const now = Date.now();
        for (const mutation of mutations) {
            const span = mutation.target;
            if (!(span instanceof Element) || !span.classList.contains('text')) continue;
            const tile = span.closest('.tile');
            if (tile) window.__seen.push([tile.querySelector('.name').textContent, span.textContent, now]);
        }
    }).observe(document.querySelector('.tiles'), { childList: true, subtree: true });
}

const loadAverage = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];

async function pageMetrics(session) {
    const { metrics } = await session.send('Performance.getMetrics');
    return Object.fromEntries(metrics.map(({ name, value }) => [name, value]));
}

async function measure(browser, stations) {
    const broker = await Broker.start();
    // Each reading the stations send, by station and text: when it was shown.
    const sent = new Map();
    let received = 0;
    // And how long each took to reach a plain MQTT subscriber, and one in
    // Node on the websockets listener the page uses, for comparison: the
    // broker's share, and its websockets' share, of the page's.
    let direct = [];
    let overWs = [];
    const wsWatcher = await mqtt.connectAsync(`ws://127.0.0.1:${broker.webPort}/`, { protocolVersion: 4 });
    wsWatcher.on('message', (topic, payload) => overWs.push(Date.now() - Date.parse(JSON.parse(payload).time)));
    await wsWatcher.subscribeAsync('plant/+/weight', { qos: 0 });
    const watcher = await mqtt.connectAsync(`mqtt://127.0.0.1:${broker.mqttPort}`, { protocolVersion: 4 });
    watcher.on('message', (topic, payload) => {
        const { text, time } = JSON.parse(payload);
        const key = topic.split('/')[1] + '\t' + text;
        if (!sent.has(key)) sent.set(key, []);
        sent.get(key).push(Date.parse(time));
        direct.push(Date.now() - Date.parse(time));
        received++;
    });
    await watcher.subscribeAsync('plant/+/weight', { qos: 0 });
    const board = await openBoard(browser, broker.pageUrl('?topic=plant'));
    const { page } = board;
    const session = await page.context().newCDPSession(page);
    await session.send('Performance.enable');
    const player = spawn(PLAYER, ['--broker', `mqtt://127.0.0.1:${broker.mqttPort}`, '--topic', 'plant', '--prefix', 'hall',
        '--stations', String(stations), '--separator', '.'], { stdio: ['ignore', 'ignore', 'inherit'] });
    try {
        const online = page.locator('#count-online');
        await waitUntil(async () => (await online.textContent()) === `${stations} online`, `${stations} online`, 120000);
        await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));

        await page.evaluate(watchTexts);
        const before = await pageMetrics(session);
        const brokerBefore = cpuSeconds(broker.process.pid);
        const playerBefore = playerCpu(player.pid);
        const receivedBefore = received;
        direct = [];
        overWs = [];
        const loadBefore = loadAverage();
        const started = Date.now();
        await new Promise((resolve) => setTimeout(resolve, MEASURE_MS));
        const seconds = (Date.now() - started) / 1000;
        const after = await pageMetrics(session);
        const brokerUsed = cpuSeconds(broker.process.pid) - brokerBefore;
        const playerUsed = playerCpu(player.pid) - playerBefore;
        const messages = received - receivedBefore;
        const seen = await page.evaluate(() => window.__seen);
        const directSorted = [...direct].sort((a, b) => a - b);
        const wsSorted = [...overWs].sort((a, b) => a - b);
        const loadAfter = loadAverage();
        await session.send('HeapProfiler.collectGarbage');
        const heap = (await pageMetrics(session)).JSHeapUsedSize;

        const latencies = [];
        let unmatched = 0;
        for (const [name, text, shownAt] of seen) {
            // The latest reading of that text sent before it was shown.
            // ("time" is in whole milliseconds, cut, not rounded.)
            const times = sent.get(name + '\t' + text) || [];
            let best = null;
            for (const t of times) if (t <= shownAt && (best === null || t > best)) best = t;
            if (best === null) unmatched++;
            else latencies.push(shownAt - best);
        }
        latencies.sort((a, b) => a - b);
        const busy = (after.TaskDuration - before.TaskDuration) / seconds;
        console.log(`${stations} stations (${Math.min(stations, 500)} tiles shown), ${seconds.toFixed(0)} s, load average ${loadBefore} before, ${loadAfter} after`);
        line('weight messages a second through the broker', Math.round(messages / seconds));
        line('publish to screen p50 / p99 / max', latencies.length
            ? `${percentile(latencies, 0.5)} / ${percentile(latencies, 0.99)} / ${latencies[latencies.length - 1]} ms (${latencies.length} texts shown, ${unmatched} unmatched)`
            : `nothing shown (${unmatched} unmatched)`);
        const share = (name) => `${((after[name] - before[name]) / seconds * 100).toFixed(1)}%`;
        line('  publish to a plain MQTT subscriber p50 / p99', `${percentile(directSorted, 0.5)} / ${percentile(directSorted, 0.99)} ms`);
        line('    to a subscriber on the websockets listener', `${percentile(wsSorted, 0.5)} / ${percentile(wsSorted, 0.99)} ms`);
        // Busy is the wall time of the main thread's tasks, which on a
        // loaded machine includes the time it waited for a core; CPU is
        // what it used.
        line('page main thread busy (wall) / CPU', `${(busy * 100).toFixed(1)}% / ${share('ThreadTime')} of one core`);
        line('page process CPU (its worker and other threads too)', `${share('ProcessTime')} of one core`);
        line('  of which script / style / layout', `${share('ScriptDuration')} / ${share('RecalcStyleDuration')} / ${share('LayoutDuration')}`);
        line('page JS heap used', `${(heap / 1e6).toFixed(1)} MB`);
        line('mosquitto CPU', `${(brokerUsed / seconds * 100).toFixed(1)}% of one core`);
        line('plant-stations CPU', `${(playerUsed / seconds * 100).toFixed(1)}% of one core`);
    } finally {
        const gone = new Promise((resolve) => player.once('exit', resolve));
        player.kill('SIGTERM');
        await gone;
        await board.close();
        await watcher.endAsync(true);
        await wsWatcher.endAsync(true);
        await broker.close();
    }
}

(async () => {
    if (!PLAYER || !fs.existsSync(PLAYER)) throw new Error('PLANT_STATIONS must name the plant-stations program');
    console.log(`Goal: ${GOAL}. Machine: ${require('node:os').cpus().length} cores, all on it at once.`);
    const browser = await launchBrowser();
    try {
        for (const stations of SIZES) await measure(browser, stations);
    } finally {
        await browser.close();
    }
})().catch((error) => {
    console.error(error);
    process.exitCode = 1;
});
