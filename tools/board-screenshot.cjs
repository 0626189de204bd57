// SPDX-License-Identifier: GPL-3.0-or-later
// The plant board in headless Chromium, saved as a picture once as many
// stations as expected are online: for the demo on a machine without a
// desktop. Uses the board tests' browser support and their npm packages
// (NODE_PATH).
//   node tools/board-screenshot.cjs URL OUT.png STATIONS
'use strict';
const { launchBrowser, openBoard } = require('../tests/board/support/browser.cjs');
const { waitUntil } = require('../tests/board/support/wait.cjs');

(async () => {
    const [url, out, stations] = process.argv.slice(2);
    const browser = await launchBrowser();
    try {
        const { page } = await openBoard(browser, url, { viewport: { width: 1600, height: 900 } });
        const online = page.locator('#count-online');
        await waitUntil(async () => parseInt(await online.textContent(), 10) >= Number(stations),
            `${stations} stations online`, 60000);
        // A few readings on every tile, so the trends have something to show.
        await waitUntil(async () => (await page.locator('.tiles .tile .text').allTextContents()).every((t) => t !== ''),
            'a weight on every tile', 60000);
        await page.screenshot({ path: out });
    } finally {
        await browser.close();
    }
})().catch((error) => {
    console.error(error.message);
    process.exitCode = 1;
});
