// Sessions that end on the server send the page back to its login form at the next action, with
// the reason: a log-out (here and in another window), a change of the client's address, a restart
// of the server, and the idle time-out of 1 minute, during which the page sends nothing. Failed
// logins are refused with a message, and rate-limited after five.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { SECURITY, PROXY, addEntry, logIn, loginForm, removeAllEntries, save, section, waitForSectionsLoaded } from './lib/admin-page.mjs';
import { launchBrowser, newPage } from './lib/browser.mjs';
import { ADMIN_PASSWORD, Stack, sleep } from './lib/stack.mjs';

describe('sessions ended on the server', () => {
    let stack;
    let browser;

    before(async () => {
        stack = await Stack.start();
        browser = await launchBrowser();
    });

    after(async () => {
        await browser?.close();
        await stack?.stop();
    });

    async function loggedInPage() {
        const page = await newPage(browser);
        await logIn(page, stack.origin, ADMIN_PASSWORD);
        return page;
    }

    // The next action of a page whose session is gone: a change of the time-out and "Save".
    async function saveTimeout(page, minutes) {
        await section(page, 'security').getByLabel('Session time-out (minutes)').fill(String(minutes));
        await section(page, 'security').getByRole('button', { name: 'Save', exact: true }).click();
    }

    async function loginReason(page) {
        await loginForm(page).waitFor();
        await page.waitForFunction(() => document.getElementById('login-status').textContent !== '');
        assert.equal(await page.locator('#app-view').isVisible(), false, 'the settings are hidden');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'login-password', 'the focus is in the form');
        return page.locator('#login-status').textContent();
    }

    async function sessionAlive(page) {
        return (await page.context().request.get(`${stack.origin}/session`)).status() === 200;
    }

    test('"Log out" ends the session on the server and shows the login form', async () => {
        const page = await loggedInPage();
        await page.getByRole('button', { name: 'Log out' }).click();
        assert.match(await loginReason(page), /You have logged out\./);
        assert.equal(await sessionAlive(page), false);
        await page.context().close();
    });

    test('a log-out in another window sends the page back to the login form at its next action', async () => {
        const page = await loggedInPage();
        const other = await page.context().newPage();
        await other.goto(`${stack.origin}/`);
        await waitForSectionsLoaded(other);
        await other.getByRole('button', { name: 'Log out' }).click();
        await loginForm(other).waitFor();

        const before = stack.stored(SECURITY, 4).timeout;
        await saveTimeout(page, before + 1);
        assert.match(await loginReason(page), /ended by the server.*Log in again/s);
        assert.equal(stack.stored(SECURITY, 4).timeout, before, 'the request of the ended session changed nothing');
        await page.context().close();
    });

    const addressCases = [
        { skipCheck: false, ends: true },
        { skipCheck: true, ends: false },
    ];
    for (const { skipCheck, ends } of addressCases) {
        test(`a change of the client's address ${ends ? 'ends the session' : 'keeps the session when the source-IP check is skipped'}`, async () => {
            const page = await loggedInPage();
            // Trust the loopback proxy, so the web server takes the client address from X-Forwarded-For.
            await section(page, 'security').getByLabel('Skip the source-IP check').setChecked(skipCheck);
            await removeAllEntries(page, 'proxy');
            await addEntry(page, 'proxy', 'Proxy', '127.0.0.1');
            await save(page, 'security');
            assert.match(await save(page, 'proxy'), /Saved\./);
            assert.equal(stack.stored(SECURITY, 4).skip_ip_checking, skipCheck);
            assert.deepEqual(stack.stored(PROXY, 1).proxylist, ['127.0.0.1']);

            await page.context().setExtraHTTPHeaders({ 'X-Forwarded-For': '192.0.2.7' });
            const before = stack.stored(SECURITY, 4).timeout;
            await saveTimeout(page, before + 1);
            if (ends) {
                assert.match(await loginReason(page), /ended by the server.*network address/s);
                assert.equal(stack.stored(SECURITY, 4).timeout, before);
                await page.context().setExtraHTTPHeaders({});
                await logIn(page, stack.origin, ADMIN_PASSWORD);
            } else {
                await page.waitForFunction(() => /Saved/.test(document.getElementById('security-status').textContent));
                assert.equal(stack.stored(SECURITY, 4).timeout, before + 1);
                await page.context().setExtraHTTPHeaders({});
            }
            await removeAllEntries(page, 'proxy');
            assert.match(await save(page, 'proxy'), /Saved\./);
            await section(page, 'security').getByLabel('Skip the source-IP check').setChecked(false);
            await save(page, 'security');
            assert.equal(stack.stored(SECURITY, 4).skip_ip_checking, false);
            await page.context().close();
        });
    }

    const restartCases = [
        { clean: true, survives: false },
        { clean: false, survives: true },
    ];
    for (const { clean, survives } of restartCases) {
        test(`a restart of the server ${survives ? 'keeps the session when clean-session restart is off' : 'ends the session'}`, async () => {
            const page = await loggedInPage();
            await section(page, 'security').getByLabel('End all sessions when the server restarts').setChecked(clean);
            await save(page, 'security');
            assert.equal(stack.stored(SECURITY, 4).restart_clean_session, clean);

            await stack.restart();
            const before = stack.stored(SECURITY, 4).timeout;
            await saveTimeout(page, before + 1);
            if (survives) {
                await page.waitForFunction(() => /Saved/.test(document.getElementById('security-status').textContent));
                assert.equal(stack.stored(SECURITY, 4).timeout, before + 1);
            } else {
                assert.match(await loginReason(page), /ended by the server.*restart of the server/s);
                assert.equal(stack.stored(SECURITY, 4).timeout, before);
            }
            await page.context().close();
        });
    }

    test('an idle session ends after the time-out of 1 minute; the idle page sends nothing meanwhile', async () => {
        const page = await loggedInPage();
        await section(page, 'security').getByLabel('Session time-out (minutes)').fill('1');
        assert.match(await save(page, 'security'), /Saved\./);
        assert.equal(stack.stored(SECURITY, 4).timeout, 1);

        const sentWhileIdle = [];
        const record = (request) => sentWhileIdle.push(request.url());
        page.on('request', record);
        await sleep(65_000);
        page.off('request', record);
        assert.deepEqual(sentWhileIdle, [], 'the page polled while idle');

        await section(page, 'security').getByLabel('CSRF protection').setChecked(true);
        await section(page, 'security').getByRole('button', { name: 'Save', exact: true }).click();
        assert.match(await loginReason(page), /timed out: it was not used for more than 1 minute/);
        assert.equal(stack.stored(SECURITY, 4).enable_csrf_protection, false);
        assert.equal(await sessionAlive(page), false);
        stack.call(SECURITY, 4, 'set', { timeout: 15 });
        await page.context().close();
    });

    // Last: five failures lock logins from this address for minutes.
    test('a wrong password is refused with a message, and after five failures the form says how long to wait', async () => {
        const page = await newPage(browser);
        await page.goto(`${stack.origin}/`);
        const form = loginForm(page);
        const statuses = [];
        for (let attempt = 0; attempt < 6; attempt++) {
            await form.getByLabel('Password').fill(`wrong ${attempt}`);
            const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/login');
            await form.getByRole('button', { name: 'Log in' }).click();
            const response = await answered;
            await page.waitForFunction(() => !/Logging in/.test(document.getElementById('login-status').textContent));
            statuses.push([response.status(), (await page.locator('#login-status').textContent()).trim()]);
        }
        for (const [status, text] of statuses.slice(0, 5)) {
            assert.deepEqual([status, text], [401, 'Wrong user name or password.']);
        }
        const [status, text] = statuses[5];
        assert.equal(status, 429);
        assert.match(text, /^Too many failed logins from your address\. Try again in (\d+ seconds|a few minutes)\.$/);
        assert.equal(await page.locator('#app-view').isVisible(), false);
        await page.context().close();
    });
});
