// SPDX-License-Identifier: GPL-3.0-or-later
// What the board shows, read as a user sees it: tiles found by the name on
// them, texts as rendered.
'use strict';

function tile(page, name) {
    return page.locator('.tiles .tile').filter({ has: page.locator('.name').getByText(name, { exact: true }) });
}

const tileNames = (page) => page.locator('.tiles .name').allTextContents();

module.exports = { tile, tileNames };
