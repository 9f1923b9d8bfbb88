// The admin page in Chromium against the whole stack: logging in through the form, changing a
// setting of each API, and finding on the page exactly what `apihost call` reads from the same root;
// refusals, left-out whitelist entries and reloads shown; the token header on every call; no CSP
// violation; keyboard-only use; and the layout at 400 and 1400 px (screenshots for a person).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
    EMBED, PROXY, SECURITY, addEntry, listEntries, logIn, loginForm, removeAllEntries, resetButton, save, section,
    pressAndWait, statusOf, waitForSectionsLoaded,
} from './lib/admin-page.mjs';
import { artifactPath, launchBrowser, newPage, watchCspViolations } from './lib/browser.mjs';
import { ADMIN_PASSWORD, Stack } from './lib/stack.mjs';

describe('the admin page against the whole stack', () => {
    let stack;
    let browser;
    let page;
    let violations;
    let documentCsp;
    let loginToken;
    const apiRequests = [];

    before(async () => {
        stack = await Stack.start();
        browser = await launchBrowser();
        page = await newPage(browser, { width: 1400, height: 900 });
        violations = await watchCspViolations(page);
        page.on('request', (request) => {
            if (new URL(request.url()).pathname.startsWith('/api/')) {
                apiRequests.push({ method: request.method(), url: request.url(), token: request.headers()['x-nimb-token'] });
            }
        });
        page.on('response', async (response) => {
            const url = new URL(response.url());
            if (url.pathname === '/' && response.request().resourceType() === 'document') {
                documentCsp = response.headers()['content-security-policy'];
            }
            if (url.pathname === '/login' && response.status() === 200) loginToken = (await response.json()).data.csrf_token;
        });
    });

    after(async () => {
        await browser?.close();
        await stack?.stop();
    });

    test('logging in through the form shows every setting as stored', async () => {
        await logIn(page, stack.origin, ADMIN_PASSWORD);
        assert.equal(await loginForm(page).isVisible(), false);
        const security = stack.stored(SECURITY, 4);
        const form = section(page, 'security');
        assert.equal(await form.getByLabel('Session time-out (minutes)').inputValue(), String(security.timeout));
        for (const [label, key] of [
            ['Skip the source-IP check', 'skip_ip_checking'],
            ['CSRF protection', 'enable_csrf_protection'],
            ['End all sessions when the server restarts', 'restart_clean_session'],
            ['Send the Content-Security-Policy header', 'csp_header_option'],
            ['Log an event when a session\'s IP address changes', 'notify_ip_change'],
        ]) {
            assert.equal(await form.getByLabel(label).isChecked(), security[key], label);
        }
        assert.equal(await section(page, 'embed').getByLabel('Block framing by other sites').isChecked(),
            stack.stored(EMBED, 1).enable_block);
        assert.deepEqual(await listEntries(page, 'embed', 'Site'), stack.stored(EMBED, 1).whitelist);
        assert.deepEqual(await listEntries(page, 'proxy', 'Proxy'), stack.stored(PROXY, 1).proxylist);
    });

    test('a changed session time-out is stored, and the page shows the stored value', async () => {
        await section(page, 'security').getByLabel('Session time-out (minutes)').fill('42');
        const status = await save(page, 'security');
        assert.match(status, /Saved\./);
        assert.equal(stack.stored(SECURITY, 4).timeout, 42);
        assert.equal(await section(page, 'security').getByLabel('Session time-out (minutes)').inputValue(), '42');
    });

    test('a time-out out of range is refused next to its section, and nothing is stored', async () => {
        await section(page, 'security').getByLabel('Session time-out (minutes)').fill('0');
        const status = await save(page, 'security');
        assert.match(status, /Not sent: .*marked with what it takes/s);
        assert.equal(stack.stored(SECURITY, 4).timeout, 42);
        await section(page, 'security').getByLabel('Session time-out (minutes)').fill('42');
    });

    test('a switch is saved, and "Reset to default" stores its default again', async () => {
        const form = section(page, 'security');
        await form.getByLabel('Send the Content-Security-Policy header').uncheck();
        assert.match(await save(page, 'security'), /Saved\./);
        assert.equal(stack.stored(SECURITY, 4).csp_header_option, false);
        assert.equal(await form.getByLabel('Send the Content-Security-Policy header').isChecked(), false);

        const status = await pressAndWait(page, 'security',
            resetButton(page, 'security', 'Send the Content-Security-Policy header'));
        assert.match(status, /Saved\./);
        assert.equal(stack.stored(SECURITY, 4).csp_header_option, true);
        assert.equal(await form.getByLabel('Send the Content-Security-Policy header').isChecked(), true);
    });

    test('frame blocking and the whitelist are stored in canonical order, with the left-out entry and the reload reported', async () => {
        const embed = section(page, 'embed');
        await embed.getByLabel('Block framing by other sites').check();
        await addEntry(page, 'embed', 'Site', 'https://b.example.com');
        await addEntry(page, 'embed', 'Site', 'https://a.example.com');
        await addEntry(page, 'embed', 'Site', 'not a site');
        const status = await save(page, 'embed');
        assert.match(status, /Saved\./);
        assert.match(status, /left out at least one whitelist entry/);
        assert.match(status, /web server was reloaded/);
        const stored = stack.stored(EMBED, 1);
        assert.deepEqual(stored, {
            enable_block: true, whitelist: ['https://a.example.com', 'https://b.example.com', 'not a site'],
        });
        assert.equal(await embed.getByLabel('Block framing by other sites').isChecked(), true);
        assert.deepEqual(await listEntries(page, 'embed', 'Site'), stored.whitelist);
    });

    test('the whitelist\'s "Reset to default" empties it, and "Remove" takes one entry out', async () => {
        await section(page, 'embed').getByRole('button', { name: 'Remove' }).last().click();
        assert.match(await save(page, 'embed'), /Saved\./);
        assert.deepEqual(stack.stored(EMBED, 1).whitelist, ['https://a.example.com', 'https://b.example.com']);

        const status = await pressAndWait(page, 'embed',
            resetButton(page, 'embed', 'Sites allowed to frame the interface (whitelist)'));
        assert.match(status, /Saved\./);
        assert.deepEqual(stack.stored(EMBED, 1).whitelist, []);
        assert.deepEqual(await listEntries(page, 'embed', 'Site'), []);
        await section(page, 'embed').getByLabel('Block framing by other sites').uncheck();
        assert.match(await save(page, 'embed'), /Saved\./);
        assert.equal(stack.stored(EMBED, 1).enable_block, false);
    });

    test('a proxy list is stored sorted, and the page shows it as stored', async () => {
        await addEntry(page, 'proxy', 'Proxy', '192.168.1.0/24');
        await addEntry(page, 'proxy', 'Proxy', '10.0.0.0/8');
        await addEntry(page, 'proxy', 'Proxy', '192.168.1.0/24');
        const status = await save(page, 'proxy');
        assert.match(status, /Saved\./);
        assert.match(status, /web server was reloaded/);
        assert.deepEqual(stack.stored(PROXY, 1).proxylist, ['10.0.0.0/8', '192.168.1.0/24']);
        assert.deepEqual(await listEntries(page, 'proxy', 'Proxy'), ['10.0.0.0/8', '192.168.1.0/24']);
    });

    test('every control has a visible label, and every button a name', async () => {
        const unnamed = await page.locator('#app-view, #account').evaluateAll((roots) => roots.flatMap((root) => [
            ...[...root.querySelectorAll('input')].filter((input) =>
                input.labels.length === 0 || ![...input.labels].some((label) => label.checkVisibility() && label.textContent.trim()))
                .map((input) => `input#${input.id}`),
            ...[...root.querySelectorAll('button')].filter((button) => button.textContent.trim() === '')
                .map((button) => button.outerHTML),
        ]));
        assert.deepEqual(unnamed, []);
    });

    test('a refused proxy entry leaves the list as stored, and is marked when the answer names it', async () => {
        await addEntry(page, 'proxy', 'Proxy', '10.0.0.1/8');
        const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/NIMB.Core.Security.TAV.Proxy/1/set');
        const status = await save(page, 'proxy');
        const answer = await (await answered).json();
        assert.equal(answer.error.code, 3800);
        assert.match(status, /Refused: .*Nothing was stored/s);
        assert.deepEqual(stack.stored(PROXY, 1).proxylist, ['10.0.0.0/8', '192.168.1.0/24']);
        const refused = section(page, 'proxy').locator('.list-row.refused input');
        const named = Array.isArray(answer.refused_items) ? answer.refused_items.map((entry) => entry.item)
            : answer.error.detail;
        if (Array.isArray(named)) {
            assert.deepEqual(await refused.evaluateAll((inputs) => inputs.map((i) => i.value)), named);
            assert.equal(await refused.first().getAttribute('aria-invalid'), 'true');
        } else {
            assert.equal(await refused.count(), 0, 'no row is marked when the answer names no item');
            assert.match(status, /\(Trusted reverse proxies\)/);
        }
        assert.deepEqual(await listEntries(page, 'proxy', 'Proxy'), ['10.0.0.0/8', '192.168.1.0/24', '10.0.0.1/8'],
            'the edits stay on the page to be corrected');
        await removeAllEntries(page, 'proxy');
        assert.match(await save(page, 'proxy'), /Saved\./);
        assert.deepEqual(stack.stored(PROXY, 1).proxylist, []);
    });

    test('with CSRF protection on, changes still go through: every API call carries the session token', async () => {
        await section(page, 'security').getByLabel('CSRF protection').check();
        assert.match(await save(page, 'security'), /Saved\./);
        assert.equal(stack.stored(SECURITY, 4).enable_csrf_protection, true);
        await section(page, 'security').getByLabel('Session time-out (minutes)').fill('43');
        assert.match(await save(page, 'security'), /Saved\./);
        assert.equal(stack.stored(SECURITY, 4).timeout, 43);
        assert.ok(loginToken, 'the login answer carried a token');
        assert.ok(apiRequests.length > 10);
        assert.deepEqual(apiRequests.filter((r) => r.token !== loginToken), [], 'requests without the token');
    });

    test('"Nothing to save" when no value differs from the stored one, and no request is sent', async () => {
        const before = apiRequests.length;
        const status = await save(page, 'security');
        assert.match(status, /Nothing to save/);
        assert.equal(apiRequests.length, before);
    });

    test('the page\'s own CSP is sent, and no violation of it is reported while the page is used', async () => {
        assert.match(documentCsp || '', /default-src 'self'/, 'the page is served under its CSP');
        assert.deepEqual(violations, []);
    });

    test('the violation watch does see a violation of the page\'s CSP (an injected inline script)', async () => {
        const probe = await newPage(browser);
        const seen = await watchCspViolations(probe);
        await probe.goto(`${stack.origin}/`);
        await probe.evaluate(() => {
            const script = document.createElement('script');
            script.textContent = 'document.title = "inline ran"';
            document.body.append(script);
        });
        for (let waited = 0; seen.length === 0 && waited < 2000; waited += 50) await probe.waitForTimeout(50);
        assert.notEqual(await probe.title(), 'inline ran');
        assert.ok(seen.length > 0, 'the inline script was reported');
        await probe.context().close();
    });

    test('the page reads at 400 px and at 1400 px without sideways scrolling; screenshots are written', async () => {
        for (const width of [400, 1400]) {
            await page.setViewportSize({ width, height: 900 });
            const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
            assert.equal(overflow, 0, `sideways overflow at ${width} px`);
            await page.screenshot({ path: artifactPath(`admin-page-${width}px.png`), fullPage: true });
        }
        const columns = async () => page.evaluate(() =>
            new Set([...document.querySelectorAll('#app-view > section')].map((s) => s.getBoundingClientRect().left)).size);
        await page.setViewportSize({ width: 400, height: 900 });
        assert.equal(await columns(), 1, 'one column at 400 px');
        await page.setViewportSize({ width: 1400, height: 900 });
        assert.ok(await columns() >= 2, 'sections side by side at 1400 px');
    });

    test('keyboard only: log in, switch a setting and save without the mouse', async () => {
        const keyboardPage = await newPage(browser);
        await keyboardPage.goto(`${stack.origin}/`);
        await loginForm(keyboardPage).getByLabel('Password').waitFor();
        assert.equal(await keyboardPage.evaluate(() => document.activeElement.id), 'login-password',
            'the form starts in the password field');
        await keyboardPage.keyboard.type(ADMIN_PASSWORD);
        await keyboardPage.keyboard.press('Enter');
        await waitForSectionsLoaded(keyboardPage);

        const tabTo = async (id) => {
            for (let presses = 0; presses < 60; presses++) {
                await keyboardPage.keyboard.press('Tab');
                if (await keyboardPage.evaluate(() => document.activeElement.id) === id) return;
            }
            assert.fail(`Tab never reached #${id}`);
        };
        await tabTo('security-notify-ip');
        assert.ok(await keyboardPage.evaluate(() => getComputedStyle(document.activeElement).outlineStyle !== 'none'),
            'the focused control shows its focus');
        await keyboardPage.keyboard.press('Space');
        assert.equal(await keyboardPage.getByLabel('Log an event when a session\'s IP address changes').isChecked(), true);
        await keyboardPage.keyboard.press('Tab');  // its "Reset to default"
        await keyboardPage.keyboard.press('Enter');
        // It asks first, with the focus on "Cancel"; Tab goes to "Reset".
        await keyboardPage.getByRole('dialog', { name: 'Reset to default?' }).waitFor();
        await keyboardPage.keyboard.press('Tab');
        await keyboardPage.keyboard.press('Enter');
        await keyboardPage.waitForFunction(() => document.querySelector('#security-status').dataset.tone === 'ok');
        assert.equal(await keyboardPage.getByLabel('Log an event when a session\'s IP address changes').isChecked(), false,
            'after the reset the page shows the stored default again');

        await keyboardPage.keyboard.press('Shift+Tab');
        await keyboardPage.keyboard.press('Space');
        const saveId = 'security-save';
        await tabTo(saveId);
        await keyboardPage.keyboard.press('Enter');
        await keyboardPage.waitForFunction(() => /Saved/.test(document.querySelector('#security-status').textContent));
        assert.equal(stack.stored(SECURITY, 4).notify_ip_change, true);
        assert.equal(await keyboardPage.evaluate(() => document.activeElement.id), saveId, 'the focus stays on Save');
        await keyboardPage.context().close();
    });
});
