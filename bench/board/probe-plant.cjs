// SPDX-License-Identifier: GPL-3.0-or-later
// Where a plant's readings wait on their way to the board: the same plant as
// bench-plant.cjs, with a subscriber in Node on the broker's websockets
// listener beside the page (the broker's websockets path without a
// browser), the sockets' queues as the kernel sees them, and a DevTools
// trace of the page's main thread summed by event. Prints; passes nothing.
//   PLANT_STATIONS=build/tools/plant-stations NODE_PATH=build/tests/board/node_modules \
//   tests/support/private-net.sh node bench/board/probe-plant.cjs
//   PROBE_STATIONS=1000  PROBE_PAGE=0 (no page)  PROBE_TRACE=1  PROBE_PROFILE=1
'use strict';
const fs = require('node:fs');
const { spawn, execFileSync } = require('node:child_process');
const mqtt = require('mqtt');
const { Broker } = require('../../tests/board/support/broker.cjs');
const { launchBrowser, openBoard } = require('../../tests/board/support/browser.cjs');
const { waitUntil } = require('../../tests/board/support/wait.cjs');

const PLAYER = process.env.PLANT_STATIONS;
const STATIONS = Number(process.env.PROBE_STATIONS || 1000);
const WITH_PAGE = process.env.PROBE_PAGE !== '0';
const TRACE = process.env.PROBE_TRACE === '1';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];

function latencyWatch(client, topic) {
    const watch = { all: [] };
    client.on('message', (name, payload) => {
        watch.all.push(Date.now() - Date.parse(JSON.parse(payload).time));
    });
    watch.take = () => {
        const sorted = watch.all.sort((a, b) => a - b);
        watch.all = [];
        return sorted.length ? `${percentile(sorted, 0.5)} / ${percentile(sorted, 0.99)} ms over ${sorted.length}` : 'none';
    };
    return client.subscribeAsync(topic, { qos: 0 }).then(() => watch);
}

// Send and receive queues of the connections to the websockets port.
function socketQueues(port) {
    const out = execFileSync('ss', ['-tnH', 'state', 'established', `( sport = :${port} or dport = :${port} )`], { encoding: 'utf8' });
    return out.trim().split('\n').filter(Boolean).map((row) => {
        const [recvQ, sendQ, local, peer] = row.trim().split(/\s+/);
        return `${local.endsWith(':' + port) ? 'broker' : 'client'} r${recvQ}/s${sendQ}`;
    }).join('  ');
}

async function trace(page, ms) {
    const session = await page.context().newCDPSession(page);
    const events = [];
    session.on('Tracing.dataCollected', ({ value }) => events.push(...value));
    const done = new Promise((resolve) => session.once('Tracing.tracingComplete', resolve));
    await session.send('Tracing.start', {
        categories: 'devtools.timeline,v8,v8.execute,disabled-by-default-devtools.timeline,disabled-by-default-v8.gc,blink',
        transferMode: 'ReportEvents',
    });
    await sleep(ms);
    await session.send('Tracing.end');
    await done;
    // The renderer's main thread: the one that runs the page's script.
    const names = new Map();
    for (const e of events) if (e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args.name);
    const main = [...names].filter(([, n]) => n === 'CrRendererMain').map(([k]) => k);
    const totals = new Map();
    for (const e of events) {
        if (!main.includes(`${e.pid}:${e.tid}`) || e.ph !== 'X' || !e.dur) continue;
        const key = e.name + (e.name === 'FunctionCall' && e.args?.data?.functionName ? ':' + e.args.data.functionName : '');
        const t = totals.get(key) || { ms: 0, cpu: 0, n: 0 };
        t.ms += e.dur / 1000;
        t.cpu += (e.tdur ?? 0) / 1000;
        t.n++;
        totals.set(key, t);
    }
    const top = [...totals].sort((a, b) => b[1].ms - a[1].ms).slice(0, 25);
    console.log(`trace of ${ms} ms, renderer main thread (events overlap: nested ones count in their parents too)`);
    console.log(`  ${'event'.padEnd(50)} ${'wall'.padStart(6)}    ${'cpu'.padStart(6)}    count`);
    for (const [name, { ms: total, cpu, n }] of top)
        console.log(`  ${name.padEnd(50)} ${total.toFixed(0).padStart(6)} ms ${cpu.toFixed(0).padStart(6)} ms  ${n}`);
}

// This process's descendants: the browser it started and that browser's
// children, not the other browsers on the machine.
function descendants() {
    const children = new Map();
    for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
        try {
            const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
            const parent = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1];
            if (!children.has(parent)) children.set(parent, []);
            children.get(parent).push(pid);
        } catch { /* gone */ }
    }
    const found = [];
    const walk = (pid) => (children.get(pid) || []).forEach((child) => { found.push(child); walk(child); });
    walk(String(process.pid));
    return found;
}

// CPU seconds of every thread of the browser's processes, by process kind
// and thread name.
function browserThreads() {
    const threads = new Map();
    for (const pid of descendants()) {
        let cmd;
        try { cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'); } catch { continue; }
        if (!cmd.includes('chromium') && !cmd.includes('chrome')) continue;
        const kind = (cmd.match(/--type=([a-z-]+)/) || [, 'browser'])[1] + (cmd.includes('--utility-sub-type=network') ? ':network' : '');
        let tasks;
        try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch { continue; }
        for (const tid of tasks) {
            try {
                const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
                const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
                const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
                threads.set(`${kind} ${pid}/${name}/${tid}`, (Number(f[11]) + Number(f[12])) / 100);
            } catch { /* gone */ }
        }
    }
    return threads;
}

function threadUse(before, after, seconds) {
    const rows = [];
    for (const [key, cpu] of after) rows.push([key, cpu - (before.get(key) || 0)]);
    rows.sort((a, b) => b[1] - a[1]);
    console.log(`browser threads over ${seconds} s, share of one core`);
    for (const [key, used] of rows.slice(0, 12)) if (used > 0) console.log(`  ${(100 * used / seconds).toFixed(1).padStart(5)}%  ${key}`);
}

// The page's script by function, self time of a sampling profile.
async function profile(page, ms) {
    const session = await page.context().newCDPSession(page);
    await session.send('Profiler.enable');
    await session.send('Profiler.setSamplingInterval', { interval: 200 });
    await session.send('Profiler.start');
    await sleep(ms);
    const { profile: p } = await session.send('Profiler.stop');
    const self = new Map();
    const byId = new Map(p.nodes.map((n) => [n.id, n]));
    const counts = new Map();
    for (const id of p.samples) counts.set(id, (counts.get(id) || 0) + 1);
    let all = 0;
    for (const [id, n] of counts) {
        const f = byId.get(id).callFrame;
        const key = `${f.functionName || '(anon)'} ${f.url.split('/').pop()}:${f.lineNumber}:${f.columnNumber}`;
        self.set(key, (self.get(key) || 0) + n);
        all += n;
    }
    console.log(`profile of ${ms} ms: ${all} samples, self share`);
    for (const [key, n] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 30))
        console.log(`  ${(100 * n / all).toFixed(1).padStart(5)}%  ${key}`);
}

(async () => {
    const broker = await Broker.start();
    const plain = await mqtt.connectAsync(`mqtt://127.0.0.1:${broker.mqttPort}`, { protocolVersion: 4 });
    const overWs = await mqtt.connectAsync(`ws://127.0.0.1:${broker.webPort}/`, { protocolVersion: 4 });
    const plainWatch = await latencyWatch(plain, 'plant/+/weight');
    const wsWatch = await latencyWatch(overWs, 'plant/+/weight');
    const player = spawn(PLAYER, ['--broker', `mqtt://127.0.0.1:${broker.mqttPort}`, '--topic', 'plant', '--prefix', 'hall',
        '--stations', String(STATIONS), '--separator', '.'], { stdio: ['ignore', 'ignore', 'inherit'] });
    let browser = null;
    try {
        await sleep(8000);
        for (let i = 0; i < 3; i++) {
            await sleep(2000);
            plainWatch.take();
            console.log(`no page: ws ${wsWatch.take()}   queues ${socketQueues(broker.webPort)}`);
        }
        if (WITH_PAGE) {
            browser = await launchBrowser();
            const board = await openBoard(browser, broker.pageUrl('?topic=plant'));
            const online = board.page.locator('#count-online');
            await waitUntil(async () => (await online.textContent()) === `${STATIONS} online`, 'all online', 120000);
            for (let i = 0; i < 8; i++) {
                await sleep(2000);
                console.log(`page: plain ${plainWatch.take()}   ws ${wsWatch.take()}   queues ${socketQueues(broker.webPort)}   load ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0]}`);
            }
            const threadsBefore = browserThreads();
            await sleep(10000);
            threadUse(threadsBefore, browserThreads(), 10);
            if (TRACE) await trace(board.page, 4000);
            if (process.env.PROBE_PROFILE === '1') await profile(board.page, 4000);
        }
    } finally {
        player.kill('SIGTERM');
        if (browser) await browser.close();
        await plain.endAsync(true);
        await overWs.endAsync(true);
        await broker.close();
    }
})().catch((error) => {
    console.error(error);
    process.exitCode = 1;
});
