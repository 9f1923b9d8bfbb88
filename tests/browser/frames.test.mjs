// Frame blocking as Chromium applies it: sites on two origins of other sites (localhost and
// 127.0.0.1, each on its own port) frame the interface, and the interface frames itself. Whether
// a frame was refused is what the browser did (its error page in the frame), not a header read.
// The settings are changed through the admin page, so the web server is reloaded as in use.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
    EMBED, SECURITY, addEntry, logIn, removeAllEntries, save, section,
} from './lib/admin-page.mjs';
import { launchBrowser, newPage } from './lib/browser.mjs';
import { ADMIN_PASSWORD, FramingSite, Stack } from './lib/stack.mjs';

// "rendered" when the interface's page ran in the frame (its login form or its sections show),
// "refused" when the browser put its error page there instead.
async function verdict(frame) {
    assert.ok(frame, 'the framing page has its frame');
    if (frame.url().startsWith('chrome-error://')) return 'refused';
    await frame.locator('#login-view:not([hidden]), #app-view:not([hidden])').first().waitFor({ timeout: 10_000 });
    return 'rendered';
}

describe('frame blocking in the browser', () => {
    let stack;
    let browser;
    let admin;
    let visitor;
    let localhostSite;
    let loopbackSite;

    before(async () => {
        stack = await Stack.start();
        localhostSite = await FramingSite.start('localhost');
        loopbackSite = await FramingSite.start('127.0.0.1');
        browser = await launchBrowser();
        admin = await newPage(browser);
        await logIn(admin, stack.origin, ADMIN_PASSWORD);
        visitor = await newPage(browser);
    });

    after(async () => {
        await browser?.close();
        await localhostSite?.stop();
        await loopbackSite?.stop();
        await stack?.stop();
    });

    // Sets the CSP header option, frame blocking and the whitelist through the page.
    async function applyPolicy({ csp, block, whitelist }) {
        const cspBox = section(admin, 'security').getByLabel('Send the Content-Security-Policy header');
        if (await cspBox.isChecked() !== csp) {
            await cspBox.setChecked(csp);
            assert.match(await save(admin, 'security'), /Saved\./);
        }
        await section(admin, 'embed').getByLabel('Block framing by other sites').setChecked(block);
        await removeAllEntries(admin, 'embed');
        for (const site of whitelist) await addEntry(admin, 'embed', 'Site', site);
        assert.match(await save(admin, 'embed'), /Saved\.|Nothing to save/);
        assert.equal(stack.stored(SECURITY, 4).csp_header_option, csp);
        assert.deepEqual(stack.stored(EMBED, 1), { enable_block: block, whitelist });
    }

    async function framedBy(site) {
        await visitor.goto(site.frameUrl(`${stack.origin}/`), { waitUntil: 'load' });
        return verdict(visitor.frame({ name: 'target' }));
    }

    async function framedByItself() {
        await admin.evaluate(() => new Promise((resolve) => {
            const frame = document.createElement('iframe');
            frame.name = 'self-frame';
            frame.title = 'the interface in a frame of its own';
            frame.src = '/';
            frame.addEventListener('load', resolve, { once: true });
            document.body.append(frame);
        }));
        try {
            return await verdict(admin.frame({ name: 'self-frame' }));
        } finally {
            await admin.evaluate(() => document.querySelector('iframe[name="self-frame"]').remove());
        }
    }

    const cases = [
        {
            name: 'with blocking on, the whitelisted site frames the interface and the other site is refused',
            policy: () => ({ csp: true, block: true, whitelist: [localhostSite.origin] }),
            localhost: 'rendered', loopback: 'refused', self: 'rendered',
        },
        {
            name: 'with blocking off, both sites frame the interface',
            policy: () => ({ csp: true, block: false, whitelist: [localhostSite.origin] }),
            localhost: 'rendered', loopback: 'rendered', self: 'rendered',
        },
        {
            name: 'with blocking on and an empty whitelist, only the interface itself frames it',
            policy: () => ({ csp: true, block: true, whitelist: [] }),
            localhost: 'refused', loopback: 'refused', self: 'rendered',
        },
        {
            name: 'with blocking on and the CSP header off, only the interface itself frames it, whatever the whitelist',
            policy: () => ({ csp: false, block: true, whitelist: [localhostSite.origin] }),
            localhost: 'refused', loopback: 'refused', self: 'rendered',
        },
    ];

    for (const c of cases) {
        test(c.name, async () => {
            await applyPolicy(c.policy());
            assert.deepEqual(
                { localhost: await framedBy(localhostSite), loopback: await framedBy(loopbackSite), self: await framedByItself() },
                { localhost: c.localhost, loopback: c.loopback, self: c.self });
        });
    }

    test('a site that frames the interface sees the login form there, not the session', async () => {
        await applyPolicy({ csp: true, block: true, whitelist: [localhostSite.origin] });
        await visitor.context().close();
        // The admin's own browser, logged in: its cookie is not sent into a frame of another site.
        await admin.goto(localhostSite.frameUrl(`${stack.origin}/`), { waitUntil: 'load' });
        const frame = admin.frame({ name: 'target' });
        assert.equal(await verdict(frame), 'rendered');
        await frame.locator('#login-view:not([hidden])').waitFor();
        assert.equal(await frame.locator('#framed-note').isVisible(), true, 'the page says why it shows the login form');
    });
});
