// The page's list editor: the numeric order of addresses (in Node), then in Chromium against the
// whole stack a stored list of 100,000 proxies shown, walked by keyboard, edited, saved and marked
// when refused, and on a short list pasting lines, Enter, and the text mode.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { EMBED, PROXY, listEntries, listRows, logIn, save, section, waitForSectionsLoaded } from './lib/admin-page.mjs';
import { artifactPath, launchBrowser, newPage, watchCspViolations } from './lib/browser.mjs';
import { ADMIN_PASSWORD, REPO, Stack } from './lib/stack.mjs';

// The page's modules are browser modules without a package.json; a copy beside one lets Node load them.
const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-list-modules-'));
fs.cpSync(path.join(REPO, 'www', 'js'), copy, { recursive: true });
fs.writeFileSync(path.join(copy, 'package.json'), '{"type": "module"}\n');
after(() => fs.rmSync(copy, { recursive: true, force: true }));
const { sortAddresses } = await import(pathToFileURL(path.join(copy, 'address-order.js')).href);

describe('the numeric order of addresses', () => {
    for (const [name, list, sorted] of [
        ['IPv4 by value, not as text', ['10.0.0.10', '9.1.1.1', '10.0.0.9', '100.0.0.1'],
            ['9.1.1.1', '10.0.0.9', '10.0.0.10', '100.0.0.1']],
        ['a range by address, then by prefix', ['10.0.0.1', '10.0.0.0/16', '10.0.0.0/8', '10.0.0.0'],
            ['10.0.0.0/8', '10.0.0.0/16', '10.0.0.0', '10.0.0.1']],
        ['IPv6 by value, after IPv4, whatever its spelling', ['2001:db8::/32', '::1', 'fe80::1', '::ffff:1.2.3.4', '1.2.3.4'],
            ['1.2.3.4', '::1', '::ffff:1.2.3.4', '2001:db8::/32', 'fe80::1']],
        ['IPv6 groups as numbers', ['2001:db8::a', '2001:db8::9', '2001:DB8::1:0'],
            ['2001:db8::9', '2001:db8::a', '2001:DB8::1:0']],
        ['entries that are no address last, as text', ['not an address', '10.0.0.0/33', '1.1.1.1', '256.1.1.1'],
            ['1.1.1.1', '10.0.0.0/33', '256.1.1.1', 'not an address']],
    ]) {
        test(name, () => assert.deepEqual(sortAddresses(list), sorted));
    }
});

const BIG = 100_000;
// 10.0.0.0 up: stored in text order ("10.0.0.10" before "10.0.0.9"), shown in numeric order.
const bigList = Array.from({ length: BIG }, (_, i) => `10.${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}`);

async function focusedRow(page) {
    return page.evaluate(() => {
        const input = document.activeElement;
        return input && input.tagName === 'INPUT' && input.closest('.list-rows')
            ? { label: input.labels[0].textContent, value: input.value } : null;
    });
}

describe('the list editor in the page', () => {
    let stack;
    let browser;
    let page;
    let violations;

    before(async () => {
        stack = await Stack.start();
        const answer = stack.call(PROXY, 1, 'set', { proxylist: bigList });
        assert.equal(answer.ok, true, JSON.stringify(answer));
        browser = await launchBrowser();
        page = await newPage(browser, { width: 1400, height: 900 });
        violations = await watchCspViolations(page);
        await logIn(page, stack.origin, ADMIN_PASSWORD);
    });

    after(async () => {
        await browser?.close();
        await stack?.stop();
    });

    test('a stored list of 100,000 shows its first rows in numeric order, with only the rows in view drawn', async () => {
        const rows = listRows(page, 'proxy', 'Proxy');
        assert.equal(await section(page, 'proxy').getByRole('textbox', { name: 'Proxy 1 of 100,000' }).inputValue(), '10.0.0.0');
        const drawn = await rows.count();
        assert.ok(drawn > 0 && drawn < 200, `${drawn} rows drawn`);
        await section(page, 'proxy').getByRole('textbox', { name: 'Proxy 1 of 100,000' }).focus();
        const seen = [];
        for (let i = 0; i < 11; i++) {
            seen.push((await focusedRow(page)).value);
            await page.keyboard.press('ArrowDown');
        }
        assert.deepEqual(seen.slice(8), ['10.0.0.8', '10.0.0.9', '10.0.0.10']);
        await page.screenshot({ path: artifactPath('lists-100k-top.png') });
    });

    test('Ctrl+End reaches the last row; one edited entry is saved and the store keeps 100,000', async () => {
        await page.keyboard.press('Control+End');
        assert.deepEqual(await focusedRow(page), { label: 'Proxy 100,000 of 100,000', value: bigList[BIG - 1] });
        await page.keyboard.press('Control+a');
        await page.keyboard.type('172.16.0.1');
        await page.screenshot({ path: artifactPath('lists-100k-end.png') });
        assert.match(await save(page, 'proxy'), /Saved\./);
        const stored = stack.stored(PROXY, 1).proxylist;
        assert.equal(stored.length, BIG);
        assert.ok(stored.includes('172.16.0.1'));
        assert.ok(!stored.includes(bigList[BIG - 1]));
        await listRows(page, 'proxy', 'Proxy').first().focus();
        await page.keyboard.press('Control+Home');
        assert.equal((await focusedRow(page)).label, 'Proxy 1 of 100,000');
    });

    test('a refused save keeps the 100,000 edited rows on the page, and the store as it was', async () => {
        await listRows(page, 'proxy', 'Proxy').first().focus();
        await page.keyboard.press('Control+End');
        await page.keyboard.press('Control+a');
        await page.keyboard.type('10.0.0.1/8');
        const status = await save(page, 'proxy');
        assert.match(status, /^Refused: .*Nothing was stored/s);
        assert.doesNotMatch(status, /3800/);
        assert.equal(stack.stored(PROXY, 1).proxylist.length, BIG);
        const last = section(page, 'proxy').getByRole('textbox', { name: 'Proxy 100,000 of 100,000' });
        assert.equal(await last.inputValue(), '10.0.0.1/8');
        // The refused row is marked where it is, the last of 100,000, and has the focus.
        assert.equal(await last.getAttribute('aria-invalid'), 'true');
        assert.equal(await page.evaluate(() => document.activeElement.value), '10.0.0.1/8');
    });

    test('markRows marks a row far outside the drawn ones, scrolls it into view and focuses it', async () => {
        const result = await page.evaluate(async (count) => {
            const { ListEditor } = await import('/js/list-editor.js');
            const holder = document.createElement('div');
            document.querySelector('#proxy fieldset').append(holder);
            const editor = new ListEditor(holder, { itemName: 'Probe', emptyText: 'none', idPrefix: 'probe', placeholder: '' });
            editor.setItems(Array.from({ length: count }, (_, i) => `entry ${i}`));
            const state = () => {
                const input = document.activeElement;
                const view = holder.querySelector('.list-view').getBoundingClientRect();
                const box = input.getBoundingClientRect();
                return {
                    focused: input.labels[0].textContent,
                    inView: box.top >= view.top && box.bottom <= view.bottom,
                    marked: [...holder.querySelectorAll('.list-row.refused input')].map((row) => [row.value,
                        row.getAttribute('aria-invalid'), document.getElementById(row.getAttribute('aria-describedby')).textContent]),
                };
            };
            editor.markRows([76_543], ['Host bits are set']);
            const far = state();
            // Several at once: the first in list order gets the focus.
            editor.markRows([9, 5], ['Not an address', 'Repeated']);
            const near = state();
            editor.scrollToRow(76_543);
            return { far, near, back: state() };
        }, BIG);
        await page.screenshot({ path: artifactPath('lists-100k-marked.png') });
        await page.evaluate(() => document.querySelector('#proxy fieldset > div:last-child').remove());
        assert.deepEqual(result, {
            far: { focused: 'Probe 76,544 of 100,000', inView: true, marked: [['entry 76543', 'true', 'Host bits are set']] },
            near: {
                focused: 'Probe 6 of 100,000',
                inView: true,
                marked: [['entry 5', 'true', 'Repeated'], ['entry 9', 'true', 'Not an address']],
            },
            back: { focused: 'Probe 76,544 of 100,000', inView: true, marked: [['entry 76543', 'true', 'Host bits are set']] },
        });
    });

    test('a short list, stored in text order, is shown in numeric order and is no change', async () => {
        stack.call(PROXY, 1, 'set', { proxylist: ['10.0.0.1', '9.0.0.0/8', '2001:db8::/32', '::1', '10.0.0.0/8', '10.0.0.0/16'] });
        await page.reload();
        await waitForSectionsLoaded(page);
        assert.deepEqual(await listEntries(page, 'proxy', 'Proxy'),
            ['9.0.0.0/8', '10.0.0.0/8', '10.0.0.0/16', '10.0.0.1', '::1', '2001:db8::/32']);
        assert.match(await save(page, 'proxy'), /Nothing to save/);
    });

    test('three lines pasted into a row make three rows', async () => {
        const first = listRows(page, 'proxy', 'Proxy').first();
        await first.fill('');
        await first.evaluate((input) => {
            const data = new DataTransfer();
            data.setData('text/plain', '192.168.1.0/24\r\n172.16.0.0/12\n\n10.9.0.0/16\n');
            input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
        });
        assert.deepEqual(await listEntries(page, 'proxy', 'Proxy'),
            ['192.168.1.0/24', '172.16.0.0/12', '10.9.0.0/16', '10.0.0.0/8', '10.0.0.0/16', '10.0.0.1', '::1', '2001:db8::/32']);
        assert.equal((await focusedRow(page)).value, '10.9.0.0/16', 'the focus is on the last pasted row');
        await section(page, 'proxy').getByRole('button', { name: 'Sort' }).click();
        assert.deepEqual(await listEntries(page, 'proxy', 'Proxy'),
            ['10.0.0.0/8', '10.0.0.0/16', '10.0.0.1', '10.9.0.0/16', '172.16.0.0/12', '192.168.1.0/24', '::1', '2001:db8::/32']);
    });

    test('Enter keeps the focus in the list: on the next row, and on a new row after the last', async () => {
        const embed = section(page, 'embed');
        await embed.getByRole('button', { name: 'Add site' }).click();
        assert.equal((await focusedRow(page)).label, 'Site 1 of 1');
        await page.keyboard.type('https://a.example.com');
        await page.keyboard.press('Enter');
        assert.deepEqual(await focusedRow(page), { label: 'Site 2 of 2', value: '' });
        await page.keyboard.type('https://b.example.com');
        await page.keyboard.press('ArrowUp');
        await page.keyboard.press('Enter');
        assert.deepEqual(await focusedRow(page), { label: 'Site 2 of 2', value: 'https://b.example.com' });
        assert.match(await save(page, 'embed'), /Saved\./);
        assert.deepEqual(stack.stored(EMBED, 1).whitelist, ['https://a.example.com', 'https://b.example.com']);
    });

    test('the text mode shows the list one entry a line, and what is typed there is saved', async () => {
        const embed = section(page, 'embed');
        await embed.getByRole('button', { name: 'Edit as text' }).click();
        const text = embed.getByLabel('Site entries as text, one a line');
        assert.equal(await text.inputValue(), 'https://a.example.com\nhttps://b.example.com');
        await text.fill('https://c.example.com\n\n  https://a.example.com  \n');
        await page.screenshot({ path: artifactPath('lists-text-mode.png') });
        assert.match(await save(page, 'embed'), /Saved\./);
        assert.deepEqual(stack.stored(EMBED, 1).whitelist, ['https://a.example.com', 'https://c.example.com']);
        assert.equal(await text.inputValue(), 'https://a.example.com\nhttps://c.example.com', 'the text shows the stored list');
        await embed.getByRole('button', { name: 'Edit as rows' }).click();
        assert.deepEqual(await listEntries(page, 'embed', 'Site'), ['https://a.example.com', 'https://c.example.com']);
    });

    test('no CSP violation while the lists are used', () => {
        assert.deepEqual(violations, []);
    });
});
