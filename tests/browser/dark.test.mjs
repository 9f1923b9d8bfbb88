// The trial panel and the dialog that asks before a risky save, in the dark scheme, in Chromium
// against the whole stack: every colour they are drawn in comes from the dark scheme's palette,
// text has 4.5:1 or more against what it sits on, focus rings 3:1 or more, axe-core finds
// nothing, and screenshots at 400 and 1400 px are written for a person to look at.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { addEntry, save, section } from './lib/admin-page.mjs';
import { assertAxeClean } from './lib/axe.mjs';
import { artifactPath } from './lib/browser.mjs';
import { contrast, focusRingOf, textColoursOf } from './lib/colours.mjs';
import { startLoggedIn, stopAll } from './lib/logged-in.mjs';

// The colours the page's style sheet defines (its custom properties), as the browser computes them.
function palette(page) {
    return page.evaluate(() => {
        const names = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules])
            .flatMap((rule) => (rule.cssRules ? [...rule.cssRules] : [rule]))
            .filter((rule) => rule.selectorText === ':root')
            .flatMap((rule) => [...rule.style].filter((property) => property.startsWith('--')));
        const probe = document.createElement('span');
        document.body.append(probe);
        const colours = [...new Set(names)].map((name) => {
            probe.style.color = `var(${name})`;
            return getComputedStyle(probe).color;
        });
        probe.remove();
        return colours;
    });
}

// Every colour an element of root draws with: its text, its background where it has one, and
// its border where it has one.
function coloursIn(page, selector) {
    return page.locator(selector).first().evaluate((root) => [root, ...root.querySelectorAll('*')]
        .filter((element) => element.checkVisibility())
        .flatMap((element) => {
            const style = getComputedStyle(element);
            const where = `${element.tagName.toLowerCase()}${element.className ? `.${element.className}` : ''}`;
            const used = [[`${where} text`, style.color]];
            if (style.backgroundColor !== 'rgba(0, 0, 0, 0)') used.push([`${where} background`, style.backgroundColor]);
            if (style.borderTopStyle !== 'none' && parseFloat(style.borderTopWidth) > 0) {
                used.push([`${where} border`, style.borderTopColor]);
            }
            return used;
        }));
}

async function assertDarkLook(page, { name, selector, texts, buttons }) {
    const colours = await palette(page);
    const foreign = (await coloursIn(page, selector)).filter(([, colour]) => !colours.includes(colour));
    assert.deepEqual(foreign, [], `${name}: colours outside the dark palette`);
    for (const text of texts) {
        const ink = await textColoursOf(page, `${selector} ${text}`);
        const ratio = contrast(ink.text, ink.background);
        assert.ok(ratio >= 4.5, `${name}: ${text} ${ink.text} on ${ink.background} has ${ratio.toFixed(2)}:1`);
    }
    for (const label of buttons) {
        const button = page.locator(selector).getByRole('button', { name: label });
        const ink = await textColoursOf(page, `${selector} button:text-is("${label}")`);
        const ratio = contrast(ink.text, ink.background);
        assert.ok(ratio >= 4.5, `${name}: "${label}" ${ink.text} on ${ink.background} has ${ratio.toFixed(2)}:1`);
        // Reached by the keyboard, as a ring is shown for keyboard focus.
        await button.focus();
        await page.keyboard.press('Shift+Tab');
        await page.keyboard.press('Tab');
        const ring = await focusRingOf(page);
        assert.equal(await button.evaluate((element) => element === document.activeElement), true, `"${label}" has the focus`);
        assert.equal(ring.style, 'solid', `"${label}" shows a ring`);
        const ringRatio = contrast(ring.outline, ring.background);
        assert.ok(ringRatio >= 3, `${name}: the ring of "${label}" ${ring.outline} on ${ring.background} has ${ringRatio.toFixed(2)}:1`);
    }
    await assertAxeClean(page, { state: `${name} in the dark scheme` });
}

async function screenshots(page, name) {
    for (const width of [400, 1400]) {
        await page.setViewportSize({ width, height: 800 });
        await page.screenshot({ path: artifactPath(`dark-${name}-${width}px.png`) });
    }
    await page.setViewportSize({ width: 1400, height: 800 });
}

describe('the trial panel and the confirm dialog in the dark scheme', () => {
    let stack;
    let browser;
    let page;

    before(async () => ({ stack, browser, page } = await startLoggedIn({ width: 1400, height: 800, colorScheme: 'dark' })));

    after(() => stopAll({ browser, stack }));

    test('the trial panel, pending and then kept', async () => {
        await addEntry(page, 'proxy', 'Proxy', '10.0.0.5');
        assert.match(await save(page, 'proxy', { keepTrial: false }), /Saved\./);
        const panel = page.getByRole('region', { name: 'Settings on trial' });
        await panel.waitFor();
        await assertDarkLook(page, {
            name: 'the pending trial', selector: '#trial', texts: ['h2', '.trial-text'],
            buttons: ['Keep these settings', 'Revert now'],
        });
        await panel.scrollIntoViewIfNeeded();
        await screenshots(page, 'trial-pending');

        await panel.getByRole('button', { name: 'Keep these settings' }).click();
        await page.locator('#trial[data-state="settled"]').waitFor();
        await assertDarkLook(page, { name: 'the kept trial', selector: '#trial', texts: ['h2', '.trial-text'], buttons: [] });
        await screenshots(page, 'trial-kept');
    });

    test('the dialog that asks before a risky save', async () => {
        await section(page, 'security').getByLabel('Session time-out (minutes)').fill('3');
        await section(page, 'security').getByRole('button', { name: 'Save', exact: true }).click();
        const dialog = page.getByRole('dialog', { name: 'Save this change?' });
        await dialog.waitFor();
        await assertDarkLook(page, {
            name: 'the dialog', selector: 'dialog.confirm', texts: ['h2', 'li'], buttons: ['Cancel', 'Save anyway'],
        });
        await screenshots(page, 'dialog');
        await dialog.getByRole('button', { name: 'Cancel' }).click();
        await dialog.waitFor({ state: 'detached' });
    });
});
