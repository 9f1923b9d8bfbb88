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

const VERDICT_TIMEOUT_MS = 10_000;

// "rendered" when the interface's page ran in the frame named name (its login form or its
// sections show), "refused" when the browser put its error page there instead. The error page of
// a refused frame comes in a frame of its own process, which playwright learns of a moment after
// the framing page's load event: until then the page has no frame of that name, or one still on
// its first address. So the verdict waits for the frame's next attach or navigation, never for a
// time, until the frame shows one or the other.
async function verdict(page, name, interfaceOrigin) {
    const deadline = Date.now() + VERDICT_TIMEOUT_MS;
    for (;;) {
        // Listening before looking, so that a change between the two is not missed.
        const changed = nextFrameChange(page, deadline - Date.now());
        const frame = page.frame({ name });
        if (frame && frame.url().startsWith('chrome-error://')) {
            changed.cancel();
            return 'refused';
        }
        if (frame && frame.url().startsWith(`${interfaceOrigin}/`)) {
            changed.cancel();
            await frame.locator('#login-view:not([hidden]), #app-view:not([hidden])').first()
                .waitFor({ timeout: Math.max(1, deadline - Date.now()) });
            return 'rendered';
        }
        if (!await changed.promise) {
            assert.fail(`no verdict on the frame "${name}" within ${VERDICT_TIMEOUT_MS} ms: ` +
                `its frame ${frame ? `is at ${frame.url()}` : 'is not there'}`);
        }
    }
}

// Resolves true at the page's next frame attach or navigation, false when timeoutMs pass first.
function nextFrameChange(page, timeoutMs) {
    let done;
    const promise = new Promise((resolve) => {
        const timer = setTimeout(() => done(false), Math.max(0, timeoutMs));
        const onChange = () => done(true);
        done = (result) => {
            clearTimeout(timer);
            page.off('frameattached', onChange);
            page.off('framenavigated', onChange);
            resolve(result);
        };
        page.on('frameattached', onChange);
        page.on('framenavigated', onChange);
    });
    return { promise, cancel: () => done(false) };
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
        return verdict(visitor, 'target', stack.origin);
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
            return await verdict(admin, 'self-frame', stack.origin);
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
        assert.equal(await verdict(admin, 'target', stack.origin), 'rendered');
        const frame = admin.frame({ name: 'target' });
        await frame.locator('#login-view:not([hidden])').waitFor();
        assert.equal(await frame.locator('#framed-note').isVisible(), true, 'the page says why it shows the login form');
    });
});
