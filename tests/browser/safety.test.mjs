// The admin page around a save, in Chromium against the whole stack: a refused value is marked at
// its field or row with the reason beside it and takes the focus, the browser's own checks run
// before anything is sent, the message is in view, and no error code or browser text is shown.
// Each state visited is checked with axe-core, and screenshots of them at 400 and 1400 px are
// written for a person to look at.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
    EMBED, PROXY, SECURITY, addEntry, logIn, removeAllEntries, resetButton, save, section, statusOf,
} from './lib/admin-page.mjs';
import { WCAG_AA, assertAxeClean } from './lib/axe.mjs';
import { artifactPath, newPage } from './lib/browser.mjs';
import { startLoggedIn, stopAll } from './lib/logged-in.mjs';
import { ADMIN_PASSWORD } from './lib/stack.mjs';

async function screenshots(page, name) {
    for (const width of [400, 1400]) {
        await page.setViewportSize({ width, height: 800 });
        await page.screenshot({ path: artifactPath(`safety-${name}-${width}px.png`), fullPage: true });
    }
    await page.setViewportSize({ width: 1400, height: 800 });
}

// The control with the keyboard focus: its id and what it is described by, read by the browser.
function focused(page) {
    return page.evaluate(() => {
        const element = document.activeElement;
        const notes = (element.getAttribute('aria-describedby') || '').split(' ').filter(Boolean)
            .map((id) => document.getElementById(id)).filter((note) => note && note.checkVisibility());
        return {
            id: element.id, value: element.value, invalid: element.getAttribute('aria-invalid'),
            reason: notes.map((note) => note.textContent.trim()).join(' | '),
        };
    });
}

function inViewport(locator) {
    return locator.evaluate((element) => {
        const box = element.getBoundingClientRect();
        return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight;
    });
}

// Every "set" request the page sends, in order, into sets.
function recordSets(page, sets) {
    page.on('request', (request) => {
        if (/\/set$/.test(new URL(request.url()).pathname)) sets.push(request.url());
    });
}

const NO_CODES = /error \d|\(HTTP \d|3800|Failed to fetch/i;

describe('errors where they are', () => {
    let stack;
    let browser;
    let page;
    const sets = [];

    before(async () => ({ stack, browser, page } = await startLoggedIn({
        width: 1400, height: 800,
        beforeLogin: (watched) => recordSets(watched, sets),
    })));

    after(() => stopAll({ browser, stack }));

    test('a time-out outside 1 to 65535 is marked by the browser\'s checks, and nothing is sent', async () => {
        const timeout = section(page, 'security').getByLabel('Session time-out (minutes)');
        for (const value of ['0', '70000', '']) {
            await timeout.fill(value);
            sets.length = 0;
            const status = await save(page, 'security');
            assert.deepEqual(sets, [], `nothing sent for "${value}"`);
            assert.match(status, /Not sent/);
            assert.doesNotMatch(status, NO_CODES);
            const mark = await focused(page);
            assert.equal(mark.id, 'security-timeout', `the time-out has the focus for "${value}"`);
            assert.equal(mark.invalid, 'true');
            assert.match(mark.reason, value === '' ? /Enter a value/ : /whole number from 1 to 65535/);
            assert.equal(await inViewport(section(page, 'security').getByRole('status')), true, 'the message is in view');
        }
        await assertAxeClean(page, { tags: WCAG_AA, state: 'a time-out marked by the browser checks' });
        await screenshots(page, 'timeout-marked');
        await timeout.fill('30');
        assert.equal(await timeout.getAttribute('aria-invalid'), null, 'typing takes the mark off');
        assert.match(await save(page, 'security'), /Saved\./);
        assert.equal(stack.stored(SECURITY, 4).timeout, 30);
    });

    test('a refused proxy row is marked with its reason and takes the focus; nothing is stored', async () => {
        await removeAllEntries(page, 'proxy');
        await addEntry(page, 'proxy', 'Proxy', '10.0.0.1');
        await addEntry(page, 'proxy', 'Proxy', '');
        await addEntry(page, 'proxy', 'Proxy', '10.0.0.300');
        const before = stack.stored(PROXY, 1).proxylist;
        const status = await save(page, 'proxy');
        assert.match(status, /Refused: .*1 entry.*marked/s);
        assert.doesNotMatch(status, NO_CODES);
        assert.deepEqual(stack.stored(PROXY, 1).proxylist, before);
        const mark = await focused(page);
        assert.equal(mark.value, '10.0.0.300', 'the refused row, past the empty one, has the focus');
        assert.equal(mark.invalid, 'true');
        assert.match(mark.reason, /not an IP address or an address range/);
        const marked = await section(page, 'proxy').locator('input[aria-invalid="true"]').evaluateAll((inputs) =>
            inputs.map((input) => input.value));
        assert.deepEqual(marked, ['10.0.0.300'], 'only the refused row is marked');
        await assertAxeClean(page, { tags: WCAG_AA, state: 'a refused proxy row marked' });
        await screenshots(page, 'proxy-row-refused');
        await page.keyboard.press('Control+A');
        await page.keyboard.type('10.0.0.3');
        assert.match(await save(page, 'proxy'), /Saved\./);
        assert.deepEqual(stack.stored(PROXY, 1).proxylist, ['10.0.0.1', '10.0.0.3']);
    });

    test('a whitelist entry the frame rule leaves out is marked as such after the save', async () => {
        await addEntry(page, 'embed', 'Site', 'https://portal.example.com');
        await addEntry(page, 'embed', 'Site', 'not a site');
        const status = await save(page, 'embed');
        assert.match(status, /Saved\..*1 entry left out, marked/s);
        const marked = section(page, 'embed').locator('input[aria-invalid="true"]');
        assert.deepEqual(await marked.evaluateAll((inputs) => inputs.map((input) => input.value)), ['not a site']);
        // The reason is written out below the list, and the row is described by it.
        assert.match(await marked.first().evaluate((input) => document.getElementById(input.getAttribute('aria-describedby')).textContent),
            /Left out of the frame rule/);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'embed-save', 'the focus stays on Save');
    });

    test('a server out of reach is said in plain words, and the edit stays', async () => {
        const timeout = section(page, 'security').getByLabel('Session time-out (minutes)');
        await timeout.fill('45');
        await page.route('**/api/**/set', (route) => route.abort('connectionrefused'));
        try {
            const status = await save(page, 'security');
            assert.match(status, /The server could not be reached/);
            assert.doesNotMatch(status, NO_CODES);
        } finally {
            await page.unroute('**/api/**/set');
        }
        assert.equal(await timeout.inputValue(), '45');
        assert.equal(stack.stored(SECURITY, 4).timeout, 30);
    });
});

// Presses a section's Save, reads the dialog that asks first, answers it with the button named
// answer, and returns { asked, status } once the section is idle again.
async function saveThroughDialog(page, key, answer) {
    await section(page, key).getByRole('button', { name: 'Save', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Save this change?' });
    await dialog.waitFor();
    const asked = (await dialog.textContent()).trim();
    await dialog.getByRole('button', { name: answer }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction((id) => {
        const root = document.getElementById(id);
        return !root.hasAttribute('aria-busy') && root.querySelector('.status').dataset.tone !== 'busy';
    }, key);
    return { asked, status: (await statusOf(page, key).textContent()).trim() };
}

describe('warnings before harm', () => {
    let stack;
    let browser;
    let page;
    const sets = [];

    before(async () => ({ stack, browser, page } = await startLoggedIn({
        width: 1400, height: 800,
        beforeLogin: (watched) => recordSets(watched, sets),
    })));

    after(() => stopAll({ browser, stack }));

    const timeout = () => section(page, 'security').getByLabel('Session time-out (minutes)');
    const skipIp = () => section(page, 'security').getByLabel('Skip the source-IP check');
    const cases = [
        {
            name: 'a trusted range of every IPv4 address', key: 'proxy',
            edit: () => addEntry(page, 'proxy', 'Proxy', '0.0.0.0/0'), asks: /0\.0\.0\.0\/0 covers every address/,
        },
        {
            name: 'a trusted range of every IPv6 address', key: 'proxy',
            edit: () => addEntry(page, 'proxy', 'Proxy', '::/0'), asks: /::\/0 covers every address/,
        },
        {
            name: 'a trusted proxy that holds the admin\'s own address', key: 'proxy',
            edit: () => addEntry(page, 'proxy', 'Proxy', '127.0.0.0/8'), asks: /includes your own address \(127\.0\.0\.1\)/,
        },
        {
            name: 'a whitelist entry with a wildcard host', key: 'embed',
            edit: () => addEntry(page, 'embed', 'Site', 'https://*.example.com'), asks: /lets many sites frame the interface/,
        },
        {
            name: 'a time-out under 5 minutes', key: 'security',
            edit: () => timeout().fill('3'), asks: /time-out of 3 minutes ends a session/,
        },
    ];

    for (const c of cases) {
        test(`${c.name}: asked first, and "Cancel" sends nothing and keeps the edit`, async () => {
            await c.edit();
            sets.length = 0;
            const { asked, status } = await saveThroughDialog(page, c.key, 'Cancel');
            assert.match(asked, c.asks);
            assert.deepEqual(sets, [], 'nothing sent');
            assert.match(status, /Not saved: nothing was sent/);
            assert.equal(await page.evaluate(() => document.activeElement.id), `${c.key}-save`, 'focus back on Save');
            if (c.key === 'security') await timeout().fill('30');
            else await removeAllEntries(page, c.key);
        });
    }

    test('switching the source-IP check on asks first, and "Save anyway" stores it', async () => {
        await skipIp().check();
        assert.match(await save(page, 'security'), /Saved\./, 'switching the check off asks nothing');
        await skipIp().uncheck();
        await section(page, 'security').getByRole('button', { name: 'Save', exact: true }).click();
        const dialog = page.getByRole('dialog', { name: 'Save this change?' });
        await dialog.waitFor();
        assert.match(await dialog.textContent(), /source-IP check is switched on/);
        await assertAxeClean(page, { tags: WCAG_AA, state: 'the dialog asking before the source-IP check goes on' });
        await screenshots(page, 'warning-dialog');
        await dialog.getByRole('button', { name: 'Save anyway' }).click();
        await page.waitForFunction(() => document.getElementById('security-status').textContent.startsWith('Saved'));
        assert.equal(stack.stored(SECURITY, 4).skip_ip_checking, false);
        await page.getByRole('button', { name: 'Keep these settings' }).click();
        await page.locator('#trial[data-state="settled"]').waitFor();
    });

    test('resetting "Skip the source-IP check" switches the check on: asked first and tried, as unticking it is', async () => {
        await skipIp().check();
        assert.match(await save(page, 'security'), /Saved\./);
        sets.length = 0;
        await resetButton(page, 'security', 'Skip the source-IP check').click();
        await page.getByRole('dialog', { name: 'Reset to default?' }).getByRole('button', { name: 'Reset' }).click();
        const dialog = page.getByRole('dialog', { name: 'Save this change?' });
        await dialog.waitFor();
        assert.match(await dialog.textContent(), /source-IP check is switched on/);
        await dialog.getByRole('button', { name: 'Save anyway' }).click();
        await page.locator('#trial[data-state="pending"]').waitFor();
        assert.equal(sets.length, 1);
        assert.match(sets[0], /[?&]trial=\d+/, 'sent as a trial');
        assert.equal(stack.stored(SECURITY, 4).skip_ip_checking, false);
        await page.getByRole('button', { name: 'Keep these settings' }).click();
        await page.locator('#trial[data-state="settled"]').waitFor();
    });

    test('with the CSP header off, the whitelist\'s hint says no site can frame, and a whitelist save warns', async () => {
        const state = section(page, 'embed').locator('#embed-whitelist-state');
        assert.match(await state.textContent(), /Frame blocking is off: any site may frame/);
        await section(page, 'embed').getByLabel('Block framing by other sites').check();
        assert.match(await state.textContent(), /only this interface and the sites below/);
        await section(page, 'security').getByLabel('Send the Content-Security-Policy header').uncheck();
        assert.match(await save(page, 'security'), /Saved\./);
        assert.match(await state.textContent(), /no site below can frame the interface/);
        await addEntry(page, 'embed', 'Site', 'https://portal.example.com');
        const { asked, status } = await saveThroughDialog(page, 'embed', 'Save anyway');
        assert.match(asked, /Content-Security-Policy header is off/);
        assert.match(status, /Saved\./);
        assert.deepEqual(stack.stored(EMBED, 1), { enable_block: true, whitelist: ['https://portal.example.com'] });
        await assertAxeClean(page, { tags: WCAG_AA, state: 'the whitelist hint with the CSP header off' });
        await screenshots(page, 'whitelist-csp-off');
    });
});

describe('trial changes', () => {
    let stack;
    let browser;
    let page;

    before(async () => ({ stack, browser, page } = await startLoggedIn({ width: 1400, height: 800 })));

    after(() => stopAll({ browser, stack }));

    const panel = () => page.getByRole('region', { name: 'Settings on trial' });
    const trialNow = () => page.evaluate(async () => (await (await fetch('/trial', { cache: 'no-store' })).json()).data);

    test('a proxy change runs as a trial with a countdown; a second set waits; "Keep these settings" keeps it', async () => {
        await addEntry(page, 'proxy', 'Proxy', '10.0.0.5');
        const sent = page.waitForRequest((r) => r.url().includes('/api/NIMB.Core.Security.TAV.Proxy/1/set'));
        assert.match(await save(page, 'proxy', { keepTrial: false }), /Saved\./);
        assert.equal(new URL((await sent).url()).searchParams.get('trial'), '60');
        await panel().waitFor();
        assert.match(await panel().textContent(), /put back in \d+ s unless you keep them/);
        const pending = await trialNow();
        assert.equal(pending.api, PROXY);

        await section(page, 'security').getByLabel('Session time-out (minutes)').fill('31');
        assert.match(await save(page, 'security', { keepTrial: false }), /trial change is waiting to be kept or reverted/);
        await assertAxeClean(page, { tags: WCAG_AA, state: 'a pending trial and a set refused while it waits' });
        await screenshots(page, 'trial-pending');

        await panel().getByRole('button', { name: 'Keep these settings' }).click();
        await page.waitForFunction(() => /are kept/.test(document.querySelector('#trial .trial-text').textContent));
        assert.equal(await trialNow(), null);
        assert.deepEqual(stack.stored(PROXY, 1).proxylist, ['10.0.0.5']);
    });

    test('a whitelist change left alone for 15 s is put back by the server, and the page shows the old list', async () => {
        await page.locator('#trial-seconds').selectOption('15');
        await addEntry(page, 'embed', 'Site', 'https://portal.example.com');
        assert.match(await save(page, 'embed', { keepTrial: false }), /Saved\./);
        assert.deepEqual(stack.stored(EMBED, 1).whitelist, ['https://portal.example.com']);
        await page.waitForFunction(() => /trial time is over/.test(document.querySelector('#trial .trial-text').textContent),
            null, { timeout: 30000 });
        await page.waitForFunction(() => document.querySelectorAll('#embed-whitelist input').length === 0);
        assert.deepEqual(stack.stored(EMBED, 1).whitelist, []);
    });

    // The page's clock may not run as the server's: the computer's wall clock may step, and the
    // page's timers may fire late or early. The countdown follows the server, and the page says a
    // trial is over only once the server has ended it.
    const clockCases = [
        {
            name: 'the computer\'s wall clock steps 5 minutes forward',
            move: (clock) => clock.setSystemTime(new Date(Date.now() + 5 * 60_000)),
        },
        { name: 'the page\'s timers run 2 minutes ahead', move: (clock) => clock.fastForward(2 * 60_000) },
    ];
    for (const c of clockCases) {
        test(`when ${c.name} during a trial, the countdown goes on with the server's time`, async () => {
            const fresh = await newPage(browser, { width: 1400, height: 800 });
            try {
                await fresh.clock.install();
                await logIn(fresh, stack.origin, ADMIN_PASSWORD);
                await addEntry(fresh, 'proxy', 'Proxy', '10.0.0.7');
                assert.match(await save(fresh, 'proxy', { keepTrial: false }), /Saved\./);
                const text = fresh.locator('#trial .trial-text');
                const before = await text.textContent();
                await c.move(fresh.clock);
                // The page's next word on the trial after the move, past the moment it asks.
                await fresh.waitForFunction((shown) => {
                    const now = document.querySelector('#trial .trial-text').textContent;
                    return now !== shown && !/is putting back/.test(now);
                }, before, { timeout: 30_000 });
                const shown = await text.textContent();
                const pending = await fresh.evaluate(async () => (await (await fetch('/trial', { cache: 'no-store' })).json()).data);
                assert.ok(pending, 'the server still holds the trial');
                const left = Number((/put back in (\d+) s unless you keep them/.exec(shown) || [])[1]);
                assert.ok(Math.abs(left - pending.revert_in_s) <= 2,
                    `the page says "${shown}" while the server reverts in ${pending.revert_in_s} s`);
                const shownPanel = fresh.getByRole('region', { name: 'Settings on trial' });
                await shownPanel.getByRole('button', { name: 'Revert now' }).click();
                await fresh.waitForFunction(() => /previous settings are back/.test(document.querySelector('#trial .trial-text').textContent));
            } finally {
                // A case that failed leaves no trial behind to hold the next one's sets.
                await fresh.evaluate(async () => {
                    const left = (await (await fetch('/trial', { cache: 'no-store' })).json()).data;
                    if (left) {
                        await fetch(`/trial/${encodeURIComponent(left.id)}/revert`,
                            { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
                    }
                });
                await fresh.context().close();
            }
            assert.equal(await trialNow(), null);
        });
    }

    test('a trial pending at login is shown first, and "Revert now" puts the previous settings back', async () => {
        await page.locator('#trial-seconds').selectOption('300');
        await addEntry(page, 'proxy', 'Proxy', '10.0.0.6');
        assert.match(await save(page, 'proxy', { keepTrial: false }), /Saved\./);
        const fresh = await newPage(browser, { width: 1400, height: 800 });
        try {
            await logIn(fresh, stack.origin, ADMIN_PASSWORD);
            const shown = fresh.getByRole('region', { name: 'Settings on trial' });
            assert.match(await shown.textContent(), /on trial/);
            await shown.getByRole('button', { name: 'Revert now' }).click();
            await fresh.waitForFunction(() => /previous settings are back/.test(document.querySelector('#trial .trial-text').textContent));
        } finally {
            await fresh.context().close();
        }
        assert.deepEqual(stack.stored(PROXY, 1).proxylist, ['10.0.0.5']);
    });
});
