// SPDX-License-Identifier: GPL-3.0-or-later
// Debian's Chromium, driven by playwright-core, and the board opened in it
// with a watch on everything that must never happen: a dialog, a script
// error, a refusal by the page's Content-Security-Policy, a request that
// leaves the broker's origin.
'use strict';
const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');

async function launchBrowser() {
    // launch() gives each browser a fresh profile folder (--user-data-dir)
    // of its own, removed at close.
    return chromium.launch({
        executablePath: process.env.BOARD_CHROMIUM || '/usr/bin/chromium',
        headless: true,
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
}

const CSP_REFUSAL = /Content Security Policy|Trusted ?Type|TrustedScript|Refused to/i;

// mosquitto's web server sends one file at a time, some 300 ms each: on a
// loaded machine, with several pages opening at once, a page's load takes
// far longer than playwright's 30 s. The limit only ends a hung load.
const LOAD_PATIENCE_MS = 180000;

// Those not closed yet, for a failed test's report (evidence.cjs).
const openPages = new Set();

// A page of its own context (no cookies or storage from another test).
// trustAnyCertificate: for a broker with a certificate made by the test.
// missing: files of the board the browser is told are not there.
async function openBoard(browser, url, { viewport = { width: 1920, height: 1080 }, trustAnyCertificate = false, missing = [] } = {}) {
    const context = await browser.newContext({ viewport, ignoreHTTPSErrors: trustAnyCertificate });
    for (const file of missing)
        await context.route((target) => target.pathname.endsWith('/' + file), (route) => route.fulfill({ status: 404, body: '' }));
    const page = await context.newPage();
    const trouble = [];
    const origin = new URL(url).origin;
    page.on('dialog', (dialog) => {
        trouble.push('a dialog opened: ' + dialog.message());
        dialog.dismiss().catch(() => {});
    });
    page.on('pageerror', (error) => trouble.push('script error: ' + error.message));
    page.on('console', (message) => {
        if (CSP_REFUSAL.test(message.text())) trouble.push('refused by the page: ' + message.text());
    });
    page.on('request', (request) => {
        const target = new URL(request.url());
        const own = target.origin === origin || target.host === new URL(origin).host;
        if (!own && target.protocol !== 'data:') trouble.push('request elsewhere: ' + request.url());
    });
    openPages.add(page);
    page.once('close', () => openPages.delete(page));
    await page.goto(url, { timeout: LOAD_PATIENCE_MS });
    return {
        page,
        context,
        // Nothing sent by a publisher ran: no dialog, no error, no element
        // made from its markup, no script of its own.
        async expectNothingRan() {
            assert.deepEqual(trouble, []);
            assert.equal(await page.locator('img, iframe, object, embed, svg, script:not([src])').count(), 0);
            assert.equal(await page.evaluate(() => window.__pwned), undefined);
        },
        close: () => context.close(),
    };
}

module.exports = { launchBrowser, openBoard, openPages };
