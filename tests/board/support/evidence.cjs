// SPDX-License-Identifier: GPL-3.0-or-later
// What a failed board test leaves to be read afterwards, in
// BOARD_ARTEFACTS/failed/<file>-<test>/: the log of every broker still
// running, every page still open as it looked (picture and markup), the
// logs the test adds, and for a station's real program its logs and a
// picture of its screen. The logs' ends also go to the test's own output,
// which ctest prints for a failure.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Broker } = require('./broker.cjs');
const { openPages } = require('./browser.cjs');

const PRINTED_LINES = 60;

function lastLines(text) {
    return text.trimEnd().split('\n').slice(-PRINTED_LINES).join('\n');
}

// Each part is gathered on its own: one that cannot be had (a browser that
// died, say) leaves the others.
async function keepEvidence(testName, { station, logs = {} } = {}) {
    const file = path.basename(process.argv[1] ?? 'board', '.test.cjs');
    const slug = `${file}-${testName}`.replace(/[^A-Za-z0-9._-]+/g, '-').slice(0, 120);
    const folder = path.join(process.env.BOARD_ARTEFACTS || os.tmpdir(), 'failed', slug);
    fs.rmSync(folder, { recursive: true, force: true });
    fs.mkdirSync(folder, { recursive: true });
    const texts = { ...logs };
    const parts = [];
    for (const broker of Broker.open())
        parts.push([`broker-${broker.webPort}`, async () => { texts[`broker-${broker.webPort}.log`] = broker.log(); }]);
    [...openPages].forEach((page, i) => parts.push([`page-${i + 1}`, async () => {
        texts[`page-${i + 1}.html`] = `<!-- ${page.url()} -->\n${await page.content()}`;
        await page.screenshot({ path: path.join(folder, `page-${i + 1}.png`), fullPage: true });
    }]));
    if (station) {
        parts.push(['station', async () => {
            texts['station-operator.log'] = station.stderr;
            for (const [name, text] of Object.entries(await station.logs())) texts[`station/${name}`] = text;
            await station.screenshot(path.join(folder, 'station-screen.png'));
        }]);
    }
    for (const [part, gather] of parts) {
        try {
            await gather();
        } catch (error) {
            texts[`${part}-not-kept.txt`] = String(error?.stack ?? error);
        }
    }
    for (const [name, text] of Object.entries(texts)) {
        const target = path.join(folder, name);
        fs.mkdirSync(path.dirname(target), { recursive: true });
        fs.writeFileSync(target, text ?? '');
        if (!name.endsWith('.html') && text) console.error(`---- ${name}, its end ----\n${lastLines(text)}`);
    }
    console.error(`---- what the failed test left: ${folder}`);
}

// For afterEach: the report of a test that failed.
async function keepEvidenceOnFailure(t) {
    if (!t.passed) await keepEvidence(t.name);
}

module.exports = { keepEvidence, keepEvidenceOnFailure };
