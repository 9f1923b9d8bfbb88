// The admin page with a long stored proxy list, in Debian's Chromium through playwright-core:
// for each size, the time from the list's "get" answer to a usable list (rows drawn and the first
// row focused), the time from an edit to the section's "Unsaved changes", the time of a save of one
// changed entry beside the API call's own time, and the renderer's JavaScript heap (CDP
// Performance.getMetrics, JSHeapUsedSize) after each.
//   node bench/page_lists.mjs            (SIZES="1000 10000 100000", CAP_S=180)
// Prints one line a size; a step that takes longer than CAP_S is reported as such.

import { launchBrowser, newPage } from '../tests/browser/lib/browser.mjs';
import { logIn } from '../tests/browser/lib/admin-page.mjs';
import { ADMIN_PASSWORD, Stack } from '../tests/browser/lib/stack.mjs';

const PROXY = 'NIMB.Core.Security.TAV.Proxy';
const sizes = (process.env.SIZES || '1000 10000 100000').split(/\s+/).filter(Boolean).map(Number);
const capMs = Number(process.env.CAP_S || 180) * 1000;

const listOf = (n) => Array.from({ length: n }, (_, i) => `10.${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}`);

async function heapMb(page) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const { metrics } = await cdp.send('Performance.getMetrics');
    await cdp.detach();
    return (metrics.find((m) => m.name === 'JSHeapUsedSize').value / 2 ** 20).toFixed(1);
}

// Resolves when the proxy section is idle and its first row takes the focus; answers the moment
// (page clock) at which it did, and the responseEnd of the newest "get" of the proxy list.
function usableAt(page) {
    return page.waitForFunction((api) => {
        const section = document.getElementById('proxy');
        const input = document.querySelector('#proxy-list input[type="text"]');
        if (section.hasAttribute('aria-busy') || !input) return false;
        input.focus();
        if (document.activeElement !== input) return false;
        const gets = performance.getEntriesByType('resource').filter((e) => e.name.endsWith(`/api/${api}/1/get`));
        return { at: performance.now(), answered: gets[gets.length - 1].responseEnd };
    }, PROXY, { polling: 'raf', timeout: capMs }).then((handle) => handle.jsonValue());
}

const stack = await Stack.start();
const browser = await launchBrowser();
try {
    for (const n of sizes) {
        const list = listOf(n);
        const stored = stack.call(PROXY, 1, 'set', { proxylist: list });
        if (stored.ok !== true) throw new Error(`storing ${n} entries failed: ${JSON.stringify(stored)}`);
        const page = await newPage(browser, { width: 1400, height: 900 });
        const line = [`entries=${n}`];
        try {
            const usable = usableAt(page);
            await logIn(page, stack.origin, ADMIN_PASSWORD).catch(() => {});
            const { at, answered } = await usable;
            line.push(`usable_ms=${(at - answered).toFixed(0)}`, `heap_mb=${await heapMb(page)}`);

            const first = page.locator('#proxy-list input[type="text"]').first();
            const edited = Date.now();
            await first.fill('172.16.0.1');
            // The section's "Unsaved changes" comes a moment after the last edit (the check waits
            // 200 ms, then compares the list with the stored one).
            await page.waitForFunction(() => document.querySelector('#proxy .unsaved-mark').textContent !== '',
                null, { polling: 'raf', timeout: capMs });
            line.push(`unsaved_mark_ms=${Date.now() - edited}`);
            // A change of the proxies goes as a trial (set?trial=S), kept below once answered.
            const setAnswer = page.waitForResponse((r) => new URL(r.url()).pathname.endsWith(`/api/${PROXY}/1/set`),
                { timeout: capMs });
            const started = Date.now();
            await page.locator('#proxy-save').click();
            const response = await setAnswer;
            await page.waitForFunction(() => {
                const status = document.getElementById('proxy-status');
                return !document.getElementById('proxy').hasAttribute('aria-busy') && status.dataset.tone !== 'busy' &&
                    status.textContent !== '';
            }, null, { polling: 'raf', timeout: capMs });
            const saveMs = Date.now() - started;
            if (await page.locator('#trial[data-state="pending"]').count() > 0) {
                await page.getByRole('button', { name: 'Keep these settings' }).click();
                await page.locator('#trial[data-state="settled"]').waitFor({ timeout: capMs });
            }
            const timing = response.request().timing();
            const after = stack.stored(PROXY, 1).proxylist;
            if (after.length !== n || !after.includes('172.16.0.1')) throw new Error(`the save of ${n} did not store the change`);
            line.push(`save_ms=${saveMs}`, `set_request_ms=${(timing.responseEnd - timing.requestStart).toFixed(0)}`,
                `heap_after_save_mb=${await heapMb(page)}`);
        } catch (error) {
            line.push(/Timeout/.test(error.message) ? `gave up after ${capMs / 1000} s` : `failed: ${error.message}`);
        } finally {
            await page.context().close();
        }
        console.log(line.join(' '));
    }
} finally {
    await browser.close();
    await stack.stop();
}
