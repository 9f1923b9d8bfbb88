// Where a refusal is shown, in Chromium against the whole stack: the reason of a refused list row
// is readable whole at a phone's width and at a wide screen's, in a short list and in one of
// 100,000 entries; and a whitelist refused with no entry named (an entry the store cannot hold,
// a list too long for the web server's header) is marked at the whitelist itself, with the
// reason, focused and in view.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { EMBED, PROXY, save, section, waitForSectionsLoaded } from './lib/admin-page.mjs';
import { WCAG_AA, assertAxeClean } from './lib/axe.mjs';
import { artifactPath } from './lib/browser.mjs';
import { startLoggedIn, stopAll } from './lib/logged-in.mjs';

const PROXY_REASON = /^Not accepted: not an IP address or an address range/;

// The element that says why the focused control is marked (the first of its aria-describedby),
// and whether all its text can be seen: no text cut off inside it (scrollWidth within its width),
// no ancestor that clips it, a box of its own on the page.
function focusedReason(page) {
    return page.evaluate(() => {
        const control = document.activeElement;
        const id = (control.getAttribute('aria-describedby') || '').split(' ')[0];
        const note = id ? document.getElementById(id) : null;
        if (!note) return { invalid: control.getAttribute('aria-invalid'), note: null };
        const box = note.getBoundingClientRect();
        const clippedBy = [];
        for (let above = note.parentElement; above && above !== document.documentElement; above = above.parentElement) {
            const style = getComputedStyle(above);
            if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
            const frame = above.getBoundingClientRect();
            if (box.left < frame.left - 0.5 || box.right > frame.right + 0.5 ||
                box.top < frame.top - 0.5 || box.bottom > frame.bottom + 0.5) {
                clippedBy.push(`${above.tagName.toLowerCase()}.${above.className}`);
            }
        }
        return {
            invalid: control.getAttribute('aria-invalid'),
            note: {
                text: note.textContent,
                shown: note.checkVisibility() && box.width > 0 && box.height > 0,
                cutOff: note.scrollWidth > note.clientWidth || note.scrollHeight > note.clientHeight,
                clippedBy,
                inViewport: box.top >= 0 && box.bottom <= window.innerHeight,
            },
        };
    });
}

describe('a refused row\'s reason is readable whole at every width', () => {
    let stack;
    let browser;
    let page;

    before(async () => ({ stack, browser, page } = await startLoggedIn({ width: 1400, height: 900 })));

    after(() => stopAll({ browser, stack }));

    for (const size of [10, 100_000]) {
        test(`in a list of ${size.toLocaleString('en-US')} proxies, the last row refused`, async () => {
            const list = Array.from({ length: size }, (_, i) => `10.${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}`);
            assert.equal(stack.call(PROXY, 1, 'set', { proxylist: list }).ok, true);
            await page.setViewportSize({ width: 1400, height: 900 });
            await page.reload();
            await waitForSectionsLoaded(page);
            const total = size.toLocaleString('en-US');
            const label = `Proxy ${total} of ${total}`;
            await section(page, 'proxy').getByRole('textbox', { name: `Proxy 1 of ${total}` }).focus();
            await page.keyboard.press('Control+End');
            await page.keyboard.press('Control+a');
            await page.keyboard.type('10.0.0.300');

            // Saved at each width: the refusal marks the row there, as an administrator sees it.
            for (const width of [400, 1400]) {
                await page.setViewportSize({ width, height: 900 });
                assert.match(await save(page, 'proxy'), /^Refused: /);
                assert.equal(stack.stored(PROXY, 1).proxylist.length, size, 'nothing stored');
                const focused = section(page, 'proxy').getByRole('textbox', { name: label });
                assert.equal(await focused.evaluate((input) => input === document.activeElement), true,
                    `the refused row has the focus at ${width} px`);
                const { invalid, note } = await focusedReason(page);
                assert.equal(invalid, 'true');
                assert.match(note.text, PROXY_REASON);
                assert.deepEqual(note, { ...note, shown: true, cutOff: false, clippedBy: [], inViewport: true },
                    `the reason at ${width} px`);
                await page.screenshot({ path: artifactPath(`marks-proxy-${size}-${width}px.png`) });
            }
        });
    }
});

// Puts text into the whitelist's text mode at once, as a paste does: typing 3,000 lines through the
// browser's editing takes long on a busy machine, and the page reads the text only when it saves.
async function pasteWhitelist(page, text) {
    const embed = section(page, 'embed');
    await embed.getByRole('button', { name: 'Edit as text' }).click();
    await embed.getByLabel('Site entries as text, one a line').evaluate((area, value) => {
        area.value = value;
        area.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
    }, text);
}

const THREE_THOUSAND_SITES = Array.from({ length: 3000 }, (_, i) => `https://site-${i}.example.com`);
const POLICY_TOO_LONG = /^The web server would not take the configuration this makes: .*Content-Security-Policy of \d+ bytes/;

describe('a whitelist refused with no entry named is marked at the whitelist', () => {
    let stack;
    let browser;
    let page;

    before(async () => ({ stack, browser, page } = await startLoggedIn({ width: 1400, height: 900 })));

    after(() => stopAll({ browser, stack }));

    // stored: what the store holds before; edit: what the administrator changes before "Save".
    // With blocking on, the whitelist goes into the frame policy the web server sends.
    const cases = [
        {
            name: 'an entry holding a comma, which the store would split in two',
            stored: { enable_block: true, whitelist: [] },
            edit: () => pasteWhitelist(page, 'https://portal.example.com\nhttps://a.example.com,https://b.example.com'),
            httpStatus: 400, reason: /^Not accepted: one site an entry, without commas/,
        },
        {
            name: '3,000 sites, a frame policy longer than the web server sends in one header',
            stored: { enable_block: true, whitelist: [] },
            edit: () => pasteWhitelist(page, THREE_THOUSAND_SITES.join('\n')),
            httpStatus: 422, reason: POLICY_TOO_LONG,
        },
        {
            name: 'blocking switched on with 3,000 sites stored, the same policy',
            stored: { enable_block: false, whitelist: THREE_THOUSAND_SITES },
            edit: () => section(page, 'embed').getByLabel('Block framing by other sites').check(),
            httpStatus: 422, reason: POLICY_TOO_LONG,
        },
    ];

    for (const [n, c] of cases.entries()) {
        test(`${c.name}: the whitelist is marked, focused and in view; nothing is stored`, async () => {
            assert.equal(stack.call(EMBED, 1, 'set', c.stored).ok, true);
            const expected = stack.stored(EMBED, 1);
            await page.reload();
            await waitForSectionsLoaded(page);
            await c.edit();
            const answered = page.waitForResponse((r) => new URL(r.url()).pathname === `/api/${EMBED}/1/set`);
            const status = await save(page, 'embed');
            assert.equal((await answered).status(), c.httpStatus);
            assert.match(status, /^Refused: .*Nothing was stored/s);
            assert.deepEqual(stack.stored(EMBED, 1), expected);

            const focusedId = await page.evaluate(() => document.activeElement.id);
            assert.equal(focusedId, 'embed-whitelist-setting', 'the whitelist has the focus');
            const { invalid, note } = await focusedReason(page);
            assert.equal(invalid, 'true');
            assert.match(note.text, c.reason);
            assert.deepEqual(note, { ...note, shown: true, cutOff: false, clippedBy: [], inViewport: true });
            await assertAxeClean(page, { tags: WCAG_AA, state: `the whitelist marked for ${c.name}` });
            await page.screenshot({ path: artifactPath(`marks-whitelist-${n + 1}-1400px.png`) });

            // Typing in the list takes the mark off: the value is no longer the refused one.
            const embed = section(page, 'embed');
            if (await embed.getByRole('button', { name: 'Edit as rows' }).count() > 0) {
                await embed.getByRole('button', { name: 'Edit as rows' }).click();
            }
            await embed.getByRole('textbox', { name: /^Site 1 of/ }).fill('https://portal.example.com');
            assert.equal(await page.locator('#embed-whitelist-setting').getAttribute('aria-invalid'), null);
            assert.equal(await page.locator('#embed-whitelist-setting-error').count(), 0);
        });
    }
});
