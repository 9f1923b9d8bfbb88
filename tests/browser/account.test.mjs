// The account's part of the page through the whole stack: the password change (which ends the
// other sessions), the list of live sessions with "End session", the event log in words and
// pages, and the look: the dark scheme, focus rings of 3:1 or more in both schemes, no axe-core
// violation, and screenshots at 400 and 1400 px.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { SECURITY, logIn, loginForm, waitForSectionsLoaded } from './lib/admin-page.mjs';
import { assertAxeClean } from './lib/axe.mjs';
import { contrast, focusRingOf } from './lib/colours.mjs';
import { artifactPath, launchBrowser, newPage } from './lib/browser.mjs';
import { ADMIN_PASSWORD, REPO, Stack } from './lib/stack.mjs';

// The page's modules, copied beside a package.json that says "module" so that Node loads them.
const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-account-modules-'));
fs.cpSync(path.join(REPO, 'www', 'js'), copy, { recursive: true });
fs.writeFileSync(path.join(copy, 'package.json'), '{"type": "module"}\n');
after(() => fs.rmSync(copy, { recursive: true, force: true }));
const { eventDetails } = await import(pathToFileURL(path.join(copy, 'events.js')).href);

const NEW_PASSWORD = 'a new password of some length';

function region(page, name) {
    return page.getByRole('region', { name });
}

// Waits until a region is no longer busy and says something in its status line.
async function statusText(page, id) {
    await page.waitForFunction((sectionId) => {
        const root = document.getElementById(sectionId);
        const status = root.querySelector('.status');
        return !root.hasAttribute('aria-busy') && status.dataset.tone !== 'busy' && status.textContent !== '';
    }, id);
    return (await page.locator(`#${id} .status`).textContent()).trim();
}

async function waitLoaded(page, id) {
    await page.waitForFunction((sectionId) => !document.getElementById(sectionId).hasAttribute('aria-busy'), id);
}

describe('the account, its sessions and the event log', () => {
    let stack;
    let browser;
    let password = ADMIN_PASSWORD;

    before(async () => {
        stack = await Stack.start();
        browser = await launchBrowser();
    });

    after(async () => {
        await browser?.close();
        await stack?.stop();
    });

    async function loggedInPage(options = {}) {
        const page = await newPage(browser, options);
        await logIn(page, stack.origin, password);
        await waitLoaded(page, 'sessions');
        await waitLoaded(page, 'events');
        return page;
    }

    // Any action of a page whose session has ended sends it to the login form.
    async function refreshSendsToLogin(page) {
        await region(page, 'Live sessions').getByRole('button', { name: 'Refresh' }).click();
        await loginForm(page).waitFor();
        assert.equal(await page.locator('#account-view').isVisible(), false, 'the account sections are hidden');
    }

    test('a password change: a wrong current one is refused at its field, then the change ends the other session', async () => {
        const page = await loggedInPage();
        const other = await loggedInPage();
        const form = region(page, 'Change the password');

        await form.getByLabel('Current password').fill('not the password');
        await form.getByLabel('New password', { exact: true }).fill(NEW_PASSWORD);
        await form.getByLabel('New password again').fill(NEW_PASSWORD);
        await form.getByRole('button', { name: 'Change password' }).click();
        assert.match(await statusText(page, 'password'), /current password is wrong/);
        assert.equal(await page.locator('#password-current-error').textContent(), 'This is not the current password.');

        // The browser's own check stops a short new password before it is sent.
        const sent = [];
        page.on('request', (request) => sent.push(new URL(request.url()).pathname));
        await form.getByLabel('Current password').fill(password);
        await form.getByLabel('New password', { exact: true }).fill('short');
        await form.getByLabel('New password again').fill('short');
        await form.getByRole('button', { name: 'Change password' }).click();
        assert.equal(await page.locator('#password-new').evaluate((input) => input.validity.tooShort), true);
        assert.deepEqual(sent.filter((path) => path === '/account/password'), []);

        // The server's own rule refuses a control character; its reason shows at the new password.
        await form.getByLabel('New password', { exact: true }).fill('tab\tin the middle');
        await form.getByLabel('New password again').fill('tab\tin the middle');
        await form.getByRole('button', { name: 'Change password' }).click();
        assert.match(await statusText(page, 'password'), /new password was refused\. Nothing was changed\./);
        assert.match(await page.locator('#password-new-error').textContent(), /^Refused: the password holds a control character/);
        assert.equal(await page.locator('#password-new').getAttribute('aria-invalid'), 'true');

        await form.getByLabel('New password', { exact: true }).fill(NEW_PASSWORD);
        await form.getByLabel('New password again').fill(NEW_PASSWORD);
        await form.getByRole('button', { name: 'Change password' }).click();
        assert.match(await statusText(page, 'password'), /password is changed\. Every other session of this account has ended\./);
        const changedFrom = password;
        password = NEW_PASSWORD;

        await refreshSendsToLogin(other);
        await other.context().close();

        const fresh = await newPage(browser);
        await fresh.goto(`${stack.origin}/`);
        await loginForm(fresh).getByLabel('Password').fill(changedFrom);
        await loginForm(fresh).getByRole('button', { name: 'Log in' }).click();
        await fresh.waitForFunction(() => /Wrong user name or password/.test(document.getElementById('login-status').textContent));
        await logIn(fresh, stack.origin, password);
        await fresh.context().close();
        await page.context().close();
    });

    test('"End session" on another session of the list ends it: that page goes to the login form at its next action', async () => {
        const page = await loggedInPage();
        const other = await loggedInPage();
        const list = region(page, 'Live sessions');
        await list.getByRole('button', { name: 'Refresh' }).click();
        await waitLoaded(page, 'sessions');
        // The other page's session is one of the others (earlier tests left some live too):
        // end them one by one; the list is read again after each end.
        const ends = list.getByRole('button', { name: /^End session/ });
        assert.ok(await ends.count() >= 1, 'the other page\'s session is listed');
        // At a wide screen's width the card is one column of three: its list must stay inside it.
        const outside = await page.evaluate(() => {
            const card = document.getElementById('sessions').getBoundingClientRect();
            return [...document.querySelectorAll('#sessions-table button')]
                .filter((button) => button.getBoundingClientRect().right > card.right + 0.5).length;
        });
        assert.equal(outside, 0, 'every button of the list inside its card');
        while (await ends.count() > 0) {
            const rowsBefore = await list.locator('tbody tr').count();
            await ends.first().click();
            // The list is read again after the end: one row fewer.
            await page.waitForFunction((rows) => document.querySelectorAll('#sessions-rows tr').length === rows, rowsBefore - 1);
            assert.match(await statusText(page, 'sessions'), /The session from 127\.0\.0\.1 has ended\./);
        }
        assert.match(await list.locator('tbody tr').textContent(), /127\.0\.0\.1 this session/);

        await refreshSendsToLogin(other);
        await other.context().close();

        // Its own row's button is a log-out.
        await list.getByRole('button', { name: 'End this session' }).click();
        await loginForm(page).waitFor();
        assert.match(await page.locator('#login-status').textContent(), /You have logged out\./);
        assert.equal((await page.context().request.get(`${stack.origin}/session`)).status(), 401);
        await page.context().close();
    });

    test('the event log shows a login in words, with the UTC time kept, and pages back and forth', async () => {
        // Enough changes for three pages of the log.
        for (let minutes = 20; minutes < 75; minutes++) stack.call(SECURITY, 4, 'set', { timeout: minutes });
        const page = await loggedInPage();
        const log = region(page, 'Event log');
        const rows = log.locator('tbody tr');
        const firstPage = await rows.allTextContents();
        assert.equal(firstPage.length, 25);
        assert.match(firstPage.join('\n'), /Session time-out changed/);

        const older = log.getByRole('button', { name: 'Older' });
        const seqsOf = () => rows.evaluateAll((trs) => trs.map((tr) => Number(tr.dataset.seq)));
        const texts = [firstPage];
        const seqsShown = [await seqsOf()];
        while (await older.isEnabled()) {
            await older.click();
            await waitLoaded(page, 'events');
            texts.push(await rows.allTextContents());
            seqsShown.push(await seqsOf());
        }
        assert.ok(texts.length >= 3, 'the log has three pages or more');
        const all = texts.flat();
        const seqs = seqsShown.flat();
        assert.equal(new Set(seqs).size, seqs.length, 'no event shows on two pages');
        assert.deepEqual(seqs, [...seqs].sort((a, b) => b - a), 'newest first across the pages');
        assert.ok(all.some((text) => /Login.*admin logged in from 127\.0\.0\.1\./.test(text)), 'a login in words');

        const time = log.locator('tbody tr time').first();
        assert.match(await time.getAttribute('datetime'), /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
        assert.match(await time.getAttribute('title'), / UTC$/);

        await log.getByRole('button', { name: 'Newer' }).click();
        await waitLoaded(page, 'events');
        assert.deepEqual(await rows.allTextContents(), texts[texts.length - 2]);
        await log.getByRole('button', { name: 'Newest' }).click();
        await waitLoaded(page, 'events');
        assert.deepEqual(await rows.allTextContents(), firstPage);
        assert.equal(await log.getByRole('button', { name: 'Newer' }).isDisabled(), true);
        await page.context().close();
    });

    const schemes = [
        { colorScheme: 'light', page: 'rgb(238, 241, 245)' },
        { colorScheme: 'dark', page: 'rgb(17, 21, 27)' },
    ];
    for (const scheme of schemes) {
        test(`the ${scheme.colorScheme} scheme: readable, focus rings of 3:1 or more, no axe-core violation, screenshots`, async () => {
            const page = await loggedInPage();
            await page.emulateMedia({ colorScheme: scheme.colorScheme });
            assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor), scheme.page);

            const ink = await page.evaluate(() => {
                const card = document.getElementById('events');
                return { text: getComputedStyle(card).color, background: getComputedStyle(card).backgroundColor };
            });
            assert.ok(contrast(ink.text, ink.background) >= 7, `text contrast ${JSON.stringify(ink)}`);

            // A ring in the header (on the accent colour) and in the sections (on the card).
            for (const id of ['logout-button', 'password-current', 'password-save', 'sessions-refresh']) {
                // Reached by the keyboard, as a ring is shown for keyboard focus.
                await page.locator(`#${id}`).focus();
                await page.keyboard.press('Shift+Tab');
                await page.keyboard.press('Tab');
                const ring = await focusRingOf(page);
                assert.equal(ring.id, id);
                assert.equal(ring.style, 'solid', `${id} shows a ring`);
                const ratio = contrast(ring.outline, ring.background);
                assert.ok(ratio >= 3, `${id}: ring ${ring.outline} on ${ring.background} has ${ratio.toFixed(2)}:1`);
            }

            await assertAxeClean(page, { state: `the ${scheme.colorScheme} scheme` });
            const form = region(page, 'Change the password');
            await form.getByLabel('Current password').fill('not the password');
            await form.getByLabel('New password', { exact: true }).fill(NEW_PASSWORD + ' again');
            await form.getByLabel('New password again').fill(NEW_PASSWORD + ' again');
            await form.getByRole('button', { name: 'Change password' }).click();
            await statusText(page, 'password');
            await assertAxeClean(page, { state: `a refused password change shown in the ${scheme.colorScheme} scheme` });

            for (const width of [400, 1400]) {
                await page.setViewportSize({ width, height: 900 });
                const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
                assert.equal(overflow, 0, `sideways overflow at ${width} px`);
                await page.screenshot({ path: artifactPath(`account-${scheme.colorScheme}-${width}px.png`), fullPage: true });
            }
            await waitForSectionsLoaded(page);
            await page.context().close();
        });
    }
});

describe('event details in words', () => {
    const cases = [
        [{ id: '0x11B01021', args: ['admin', '192.0.2.1', '', ''] }, 'admin logged in from 192.0.2.1.'],
        [{ id: '0x11B01022', args: ['root', '192.0.2.1', '1', ''] }, 'A login as \u201croot\u201d from 192.0.2.1 was refused.'],
        [{ id: '0x11B01022', args: ['root', '192.0.2.1', '7', ''] }, 'A login as \u201croot\u201d from 192.0.2.1 was refused (7 times since the last notice).'],
        [{ id: '0x11B01023', args: ['admin', '2001:db8::1', 'idle', ''] }, 'The session of admin from 2001:db8::1 ended: idle.'],
        [{ id: '0x11B01024', args: ['admin', '192.0.2.1', 'NIMB.Core.Security.TAV 4', 'trial'] }, 'admin from 192.0.2.1 changed NIMB.Core.Security.TAV 4 as a trial.'],
        [{ id: '0x11B01010', args: ['15', '30'] }, 'From 15 to 30 minutes.'],
        [{ id: '0x12345678', args: ['a', '', 'b'] }, 'a, b'],
    ];
    for (const [event, words] of cases) {
        test(`${event.id} ${JSON.stringify(event.args)}`, () => assert.equal(eventDetails(event), words));
    }
});
