// Nothing lost without asking, in Chromium against the whole stack: a section with changes not
// saved says so in words (and to a screen reader), and stops saying so once saved or edited back;
// leaving or reloading the page then makes the browser ask, and so does logging out; "Reset to
// default" asks and resets only its own setting; and edits typed when the session ends on the server
// are kept, through a reload of the tab too, and put back after the next login, unsent.
// Each new state is checked with axe-core; screenshots at 400 and 1400 px are written for a person.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import {
    EMBED, PROXY, SECURITY, addEntry, listEntries, listRows, loginForm, resetButton, save, section,
    waitForSectionsLoaded,
} from './lib/admin-page.mjs';
import { WCAG_AA, assertAxeClean } from './lib/axe.mjs';
import { artifactPath, launchBrowser, newPage } from './lib/browser.mjs';
import { ADMIN_PASSWORD, REPO, Stack } from './lib/stack.mjs';

async function screenshots(page, name) {
    for (const width of [400, 1400]) {
        await page.setViewportSize({ width, height: 900 });
        await page.screenshot({ path: artifactPath(`unsaved-${name}-${width}px.png`), fullPage: true });
    }
    await page.setViewportSize({ width: 1400, height: 900 });
}

const UNSAVED = 'Unsaved changes';
const KEPT = 'Your unsaved changes were kept; review and save them.';
const SECTIONS = ['security', 'embed', 'proxy'];
const TIMEOUT_LABEL = 'Session time-out (minutes)';

function unsavedMark(page, key) {
    return section(page, key).getByText(UNSAVED, { exact: true });
}

// The sections that say in words that they have unsaved changes, once the page's check after an
// edit has run (waits until they are the expected ones).
async function markedSections(page, expected) {
    await page.waitForFunction(({ want, text }) => {
        const says = (root) => [...root.querySelectorAll('*')].some((element) =>
            element.children.length === 0 && element.textContent.trim() === text && element.checkVisibility());
        const marked = ['security', 'embed', 'proxy'].filter((id) => says(document.getElementById(id)));
        return JSON.stringify(marked) === JSON.stringify(want);
    }, { want: expected, text: UNSAVED });
    const found = [];
    for (const key of SECTIONS) if (await unsavedMark(page, key).isVisible()) found.push(key);
    return found;
}

// What a screen reader is told of a section's Save button and of its mark, from Chromium's own
// accessibility tree.
async function accessibility(page, key) {
    const cdp = await page.context().newCDPSession(page);
    try {
        const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
        const node = async (selector) => {
            const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
            const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
            return nodes[0];
        };
        const saveNode = await node(`#${key} button[type="submit"]`);
        const markNode = await node(`#${key} .unsaved-mark`);
        const live = (markNode.properties || []).find((p) => p.name === 'live');
        return {
            saveDescription: saveNode.description ? saveNode.description.value : '',
            live: live ? live.value.value : null,
        };
    } finally {
        await cdp.detach();
    }
}

// A login of the admin outside the page (its own cookie jar), as a second browser would make.
async function secondLogin(stack, browser) {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    const answer = await context.request.post(`${stack.origin}/login`, {
        data: { username: 'admin', password: ADMIN_PASSWORD }, headers: { 'Content-Type': 'application/json' },
    });
    assert.equal(answer.status(), 200);
    const token = (await answer.json()).data.csrf_token;
    return {
        context,
        // Ends every other live session of the account, as "End session" in another window does.
        async endOthers() {
            const list = await context.request.get(`${stack.origin}/sessions`);
            assert.equal(list.status(), 200);
            const others = (await list.json()).data.filter((s) => !s.current);
            assert.ok(others.length > 0, 'the page\'s session is listed');
            for (const other of others) {
                const ended = await context.request.post(`${stack.origin}/sessions/${other.handle}/end`, {
                    data: {}, headers: { 'Content-Type': 'application/json', 'X-NIMB-Token': token },
                });
                assert.equal(ended.status(), 204);
            }
        },
    };
}

// Logs in through the form and waits until the three sections have read their stored values (after
// a log-out in the same page, the fields still hold what they showed before it).
async function logInHere(page) {
    const form = loginForm(page);
    await form.getByLabel('Password').fill(ADMIN_PASSWORD);
    const read = Promise.all([SECURITY, EMBED, PROXY].map((api) => page.waitForResponse((response) =>
        new URL(response.url()).pathname.startsWith(`/api/${api}/`) && response.url().endsWith('/get'))));
    await form.getByRole('button', { name: 'Log in' }).click();
    await read;
    await waitForSectionsLoaded(page);
}

async function openLoggedIn(browser, stack, { width = 1400 } = {}) {
    const page = await newPage(browser, { width, height: 900 });
    await page.goto(`${stack.origin}/`);
    await logInHere(page);
    return page;
}

// The bodies of the "set" requests the page sends from now on.
function recordSets(page) {
    const sets = [];
    page.on('request', (request) => {
        if (/\/set$/.test(new URL(request.url()).pathname)) sets.push(request.postDataJSON());
    });
    return sets;
}

// The page's modules are browser modules without a package.json; a copy beside one lets Node load them.
const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-unsaved-modules-'));
fs.cpSync(path.join(REPO, 'www', 'js'), copy, { recursive: true });
fs.writeFileSync(path.join(copy, 'package.json'), '{"type": "module"}\n');
after(() => fs.rmSync(copy, { recursive: true, force: true }));
const { KeptEdits, STORAGE_KEY } = await import(pathToFileURL(path.join(copy, 'kept-edits.js')).href);

// A Storage that holds up to limit characters, and throws as browsers do past that.
class SmallStorage {
    constructor(limit) {
        this.limit = limit;
        this.items = new Map();
    }

    getItem(key) {
        return this.items.has(key) ? this.items.get(key) : null;
    }

    setItem(key, value) {
        if (key.length + value.length > this.limit) throw new DOMException('quota', 'QuotaExceededError');
        this.items.set(key, value);
    }

    removeItem(key) {
        this.items.delete(key);
    }
}

// A section as KeptEdits sees it: its id, its stored values and its edits.
function fakeSection(id, stored, edits) {
    return { root: { id }, stored, editedValues: () => ({ ...edits }) };
}

describe('kept edits and the tab\'s storage', () => {
    test('edits past the storage quota stay in memory, and the page can say a reload would lose them', () => {
        const storage = new SmallStorage(1000);
        const kept = new KeptEdits(storage);
        const long = Array.from({ length: 200 }, (_, i) => `10.0.0.${i}`);
        kept.capture([fakeSection('proxy', { proxylist: [] }, { proxylist: long })]);
        assert.equal(kept.has(), true);
        assert.equal(kept.inTab, false);
        assert.match(kept.notStoredReason, /too large/);
        assert.equal(storage.getItem(STORAGE_KEY), null, 'no partial or stale copy is left');

        kept.capture([fakeSection('proxy', { proxylist: [] }, { proxylist: ['10.0.0.1'] })]);
        assert.equal(kept.inTab, true);
        assert.deepEqual(new KeptEdits(storage).entries.get('proxy').edits, { proxylist: ['10.0.0.1'] },
            'a new page of the tab reads them back');
    });

    test('a section not read yet keeps what was kept of it; one with no edits left drops it', () => {
        const storage = new SmallStorage(10_000);
        const kept = new KeptEdits(storage);
        kept.capture([
            fakeSection('security', { timeout: 15 }, { timeout: 42 }),
            fakeSection('embed', { enable_block: false }, { enable_block: true }),
        ]);
        kept.capture([fakeSection('security', null, {}), fakeSection('embed', { enable_block: false }, {})]);
        assert.deepEqual([...new KeptEdits(storage).entries.keys()], ['security']);
    });

    test('what the tab holds under the key in another shape is ignored', () => {
        for (const text of ['not json', '{"format": 99, "sections": {}}', '[]', 'null']) {
            const storage = new SmallStorage(10_000);
            storage.setItem(STORAGE_KEY, text);
            assert.equal(new KeptEdits(storage).has(), false, text);
        }
    });
});

const DEFAULTS = [
    [SECURITY, 4, {
        timeout: 15, skip_ip_checking: null, enable_csrf_protection: null, restart_clean_session: null,
        csp_header_option: null, notify_ip_change: null,
    }],
    [EMBED, 1, { enable_block: null, whitelist: null }],
    [PROXY, 1, { proxylist: null }],
];

describe('unsaved changes', () => {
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

    beforeEach(() => {
        for (const [api, version, params] of DEFAULTS) assert.equal(stack.call(api, version, 'set', params).ok, true);
    });

    // Each case edits one setting, then undoes the edit by hand; the stored values are the defaults
    // plus what `stored` adds. A list reordered is no change, as for "Save".
    const markCases = [
        {
            name: 'the time-out', key: 'security',
            edit: (page) => section(page, 'security').getByLabel(TIMEOUT_LABEL).fill('42'),
            undo: (page) => section(page, 'security').getByLabel(TIMEOUT_LABEL).fill('15'),
            saved: () => assert.equal(stack.stored(SECURITY, 4).timeout, 42),
        },
        {
            name: 'a switch', key: 'security',
            edit: (page) => section(page, 'security').getByLabel('CSRF protection').check(),
            undo: (page) => section(page, 'security').getByLabel('CSRF protection').uncheck(),
            saved: () => assert.equal(stack.stored(SECURITY, 4).enable_csrf_protection, true),
        },
        {
            name: 'frame blocking', key: 'embed',
            edit: (page) => section(page, 'embed').getByLabel('Block framing by other sites').check(),
            undo: (page) => section(page, 'embed').getByLabel('Block framing by other sites').uncheck(),
            saved: () => assert.equal(stack.stored(EMBED, 1).enable_block, true),
        },
        {
            name: 'a whitelist entry added', key: 'embed',
            edit: (page) => addEntry(page, 'embed', 'Site', 'https://portal.example.com'),
            undo: (page) => section(page, 'embed').getByRole('button', { name: 'Remove' }).last().click(),
            saved: () => assert.deepEqual(stack.stored(EMBED, 1).whitelist, ['https://portal.example.com']),
        },
        {
            name: 'a proxy entry changed, in a list stored in another order', key: 'proxy',
            stored: [PROXY, 1, { proxylist: ['10.0.0.10', '10.0.0.9'] }],
            edit: async (page) => {
                // First the two rows swapped (order alone: no change), then one entry changed.
                await listRows(page, 'proxy', 'Proxy').nth(0).fill('10.0.0.10');
                await listRows(page, 'proxy', 'Proxy').nth(1).fill('10.0.0.9');
                await listRows(page, 'proxy', 'Proxy').nth(1).fill('10.0.0.8');
            },
            undo: (page) => listRows(page, 'proxy', 'Proxy').nth(1).fill('10.0.0.9'),
            saved: () => assert.deepEqual(stack.stored(PROXY, 1).proxylist, ['10.0.0.10', '10.0.0.8']),
        },
    ];
    for (const { name, key, stored, edit, undo, saved } of markCases) {
        test(`${name}: the section is marked unsaved, and the mark goes when edited back and when saved`, async () => {
            if (stored) assert.equal(stack.call(stored[0], stored[1], 'set', stored[2]).ok, true);
            const page = await openLoggedIn(browser, stack);
            try {
                assert.deepEqual(await markedSections(page, []), []);
                await edit(page);
                assert.deepEqual(await markedSections(page, [key]), [key], 'only the edited section is marked');
                assert.deepEqual(await accessibility(page, key), { saveDescription: UNSAVED, live: 'polite' },
                    'Save is described as having unsaved changes, and the mark is a polite live text');
                await undo(page);
                assert.deepEqual(await markedSections(page, []), [], 'edited back to the stored values: no mark');
                assert.equal((await accessibility(page, key)).saveDescription, '');
                await edit(page);
                await markedSections(page, [key]);
                assert.match(await save(page, key), /Saved\./);
                saved();
                assert.deepEqual(await markedSections(page, []), [], 'saved: no mark');
            } finally {
                await page.context().close();
            }
        });
    }

    test('a marked section passes axe-core, and is shown in screenshots', async () => {
        const page = await openLoggedIn(browser, stack);
        try {
            await section(page, 'security').getByLabel(TIMEOUT_LABEL).fill('42');
            await addEntry(page, 'proxy', 'Proxy', '192.0.2.0/24');
            await markedSections(page, ['security', 'proxy']);
            await assertAxeClean(page, { tags: WCAG_AA });
            await screenshots(page, 'section-marked');
            await page.emulateMedia({ colorScheme: 'dark' });
            await assertAxeClean(page, { tags: WCAG_AA, state: 'a marked section in the dark scheme' });
        } finally {
            await page.context().close();
        }
    });

    // How the page is left: closed (as a tab) or reloaded. With edits the browser asks first
    // (Playwright sees its "beforeunload" dialog); without, it does not.
    const leaveCases = [
        { how: 'closing', leave: (page) => page.close({ runBeforeUnload: true }) },
        { how: 'reloading', leave: (page) => page.reload() },
    ];
    for (const { how, leave } of leaveCases) {
        for (const withEdits of [true, false]) {
            test(`${how} the page ${withEdits ? 'with unsaved changes asks first' : 'without unsaved changes asks nothing'}`, async () => {
                const page = await openLoggedIn(browser, stack);
                try {
                    const dialogs = [];
                    const closed = new Promise((resolve) => page.once('close', resolve));
                    page.on('dialog', async (dialog) => {
                        dialogs.push(dialog.type());
                        await dialog.accept();
                    });
                    if (withEdits) await section(page, 'embed').getByLabel('Block framing by other sites').check();
                    await leave(page);
                    if (how === 'closing') await closed;
                    else await waitForSectionsLoaded(page);
                    assert.deepEqual(dialogs, withEdits ? ['beforeunload'] : []);
                } finally {
                    await page.context().close();
                }
            });
        }
    }

    test('staying when the browser asks keeps the page and its edits', async () => {
        const page = await openLoggedIn(browser, stack);
        try {
            await section(page, 'security').getByLabel(TIMEOUT_LABEL).fill('42');
            const asked = new Promise((resolve) => page.once('dialog', async (dialog) => {
                await dialog.dismiss();
                resolve(dialog.type());
            }));
            const closed = new Promise((resolve) => page.once('close', () => resolve('closed without asking')));
            await page.close({ runBeforeUnload: true });
            assert.equal(await Promise.race([asked, closed]), 'beforeunload');
            assert.equal(page.isClosed(), false);
            assert.equal(await section(page, 'security').getByLabel(TIMEOUT_LABEL).inputValue(), '42');
        } finally {
            await page.context().close();
        }
    });

    test('logging out with unsaved changes asks first: Cancel stays, the confirmation logs out', async () => {
        const page = await openLoggedIn(browser, stack);
        try {
            await section(page, 'security').getByLabel(TIMEOUT_LABEL).fill('42');
            await section(page, 'embed').getByLabel('Block framing by other sites').check();
            await page.getByRole('button', { name: 'Log out' }).click();
            const asked = page.getByRole('dialog', { name: 'Log out with unsaved changes?' });
            await asked.waitFor();
            const said = await asked.textContent();
            assert.match(said, /Security settings: Session time-out \(minutes\)\./);
            assert.match(said, /Embedding in other sites: Block framing by other sites\./);
            await assertAxeClean(page, { tags: WCAG_AA });
            await asked.getByRole('button', { name: 'Cancel' }).click();
            assert.equal(await page.getByRole('button', { name: 'Log out' }).isVisible(), true, 'still logged in');
            assert.equal((await page.context().request.get(`${stack.origin}/session`)).status(), 200);
            assert.equal(await section(page, 'security').getByLabel(TIMEOUT_LABEL).inputValue(), '42');

            await page.getByRole('button', { name: 'Log out' }).click();
            await asked.getByRole('button', { name: 'Log out and discard' }).click();
            await loginForm(page).waitFor();
            assert.match(await page.locator('#login-status').textContent(), /You have logged out\./);
            assert.equal((await page.context().request.get(`${stack.origin}/session`)).status(), 401);
            assert.equal(await page.evaluate(() => Object.keys(sessionStorage).length), 0, 'nothing kept');
            await logInHere(page);
            assert.equal(await section(page, 'security').getByLabel(TIMEOUT_LABEL).inputValue(), '15',
                'the edits were discarded, not kept');
            assert.deepEqual(await markedSections(page, []), []);
        } finally {
            await page.context().close();
        }
    });

    test('a trial reverted while another section has unsaved edits reads the stores again and keeps the edits', async () => {
        const page = await openLoggedIn(browser, stack);
        try {
            await section(page, 'security').getByLabel(TIMEOUT_LABEL).fill('42');
            await addEntry(page, 'proxy', 'Proxy', '192.0.2.0/24');
            assert.match(await save(page, 'proxy', { keepTrial: false }), /Saved\./);
            await page.getByRole('button', { name: 'Revert now' }).click();
            await page.locator('#trial[data-state="settled"]').waitFor();
            await page.waitForFunction(() =>
                [...document.querySelectorAll('#app-view > section')].every((s) => !s.hasAttribute('aria-busy')));
            assert.deepEqual(stack.stored(PROXY, 1).proxylist, []);
            assert.deepEqual(await listEntries(page, 'proxy', 'Proxy'), [], 'the reverted list is shown as stored');
            assert.equal(await section(page, 'security').getByLabel(TIMEOUT_LABEL).inputValue(), '42', 'the edit stays');
            assert.deepEqual(await markedSections(page, ['security']), ['security']);
        } finally {
            await page.context().close();
        }
    });

    // "Reset to default" of one setting while another of its section is edited and not saved.
    const resetCases = [
        {
            name: 'a switch', key: 'security', setting: 'CSRF protection', api: [SECURITY, 4],
            stored: { enable_csrf_protection: true, csp_header_option: false },
            says: /\u201cCSRF protection\u201d goes back to its default: off\..*other unsaved changes .* stay/s,
            editOther: (page) => section(page, 'security').getByLabel(TIMEOUT_LABEL).fill('42'),
            other: (page) => section(page, 'security').getByLabel(TIMEOUT_LABEL).inputValue(),
            otherEdited: '42',
            field: (page) => section(page, 'security').getByLabel('CSRF protection').isChecked(),
            sent: { enable_csrf_protection: null },
            after: { enable_csrf_protection: false, csp_header_option: false, timeout: 15 },
        },
        {
            name: 'the whitelist', key: 'embed', setting: 'Sites allowed to frame the interface (whitelist)', api: [EMBED, 1],
            stored: { whitelist: ['https://portal.example.com'] },
            says: /whitelist\)\u201d goes back to its default: an empty list, no site\..*other unsaved changes .* stay/s,
            editOther: (page) => section(page, 'embed').getByLabel('Block framing by other sites').check(),
            other: (page) => section(page, 'embed').getByLabel('Block framing by other sites').isChecked(),
            otherEdited: true,
            field: (page) => listEntries(page, 'embed', 'Site'),
            sent: { whitelist: null },
            after: { enable_block: false, whitelist: [] },
        },
    ];
    for (const c of resetCases) {
        test(`"Reset to default" of ${c.name} asks; Cancel changes nothing; the confirmation resets it alone`, async () => {
            assert.equal(stack.call(c.api[0], c.api[1], 'set', c.stored).ok, true);
            const before = stack.stored(c.api[0], c.api[1]);
            const page = await openLoggedIn(browser, stack);
            try {
                const sets = recordSets(page);
                const fieldBefore = await c.field(page);
                await c.editOther(page);
                await resetButton(page, c.key, c.setting).click();
                const asked = page.getByRole('dialog', { name: 'Reset to default?' });
                await asked.waitFor();
                assert.match(await asked.textContent(), c.says);
                await assertAxeClean(page, { tags: WCAG_AA });
                await screenshots(page, `reset-dialog-${c.key}`);

                await asked.getByRole('button', { name: 'Cancel' }).click();
                await asked.waitFor({ state: 'detached' });
                assert.deepEqual(sets, [], 'Cancel sends nothing');
                assert.deepEqual(stack.stored(c.api[0], c.api[1]), before);
                assert.deepEqual(await c.field(page), fieldBefore);
                assert.equal(await c.other(page), c.otherEdited);
                assert.deepEqual(await markedSections(page, [c.key]), [c.key]);

                await resetButton(page, c.key, c.setting).click();
                await asked.getByRole('button', { name: 'Reset' }).click();
                await page.waitForFunction((id) => /Saved\./.test(document.querySelector(`#${id} .status`).textContent), c.key);
                if (await page.locator('#trial[data-state="pending"]').count() > 0) {
                    await page.getByRole('button', { name: 'Keep these settings' }).click();
                    await page.locator('#trial[data-state="settled"]').waitFor();
                }
                assert.deepEqual(sets, [c.sent], 'only the reset setting is sent, as null');
                const stored = stack.stored(c.api[0], c.api[1]);
                for (const [key, value] of Object.entries(c.after)) assert.deepEqual(stored[key], value, key);
                assert.equal(await c.other(page), c.otherEdited, 'the other edit stays in its field');
                assert.deepEqual(await markedSections(page, [c.key]), [c.key], 'and is still marked unsaved');
            } finally {
                await page.context().close();
            }
        });
    }

    // The edits of a session that another window ends: one in each section.
    async function editEverySection(page) {
        await section(page, 'security').getByLabel(TIMEOUT_LABEL).fill('42');
        await section(page, 'security').getByLabel('CSRF protection').check();
        await addEntry(page, 'embed', 'Site', 'https://portal.example.com');
        await addEntry(page, 'proxy', 'Proxy', '192.0.2.0/24');
    }

    async function expectEditsBack(page) {
        assert.equal(await section(page, 'security').getByLabel(TIMEOUT_LABEL).inputValue(), '42');
        assert.equal(await section(page, 'security').getByLabel('CSRF protection').isChecked(), true);
        assert.deepEqual(await listEntries(page, 'embed', 'Site'), ['https://portal.example.com']);
        assert.deepEqual(await listEntries(page, 'proxy', 'Proxy'), ['192.0.2.0/24']);
        assert.deepEqual(await markedSections(page, SECTIONS), SECTIONS, 'each section is marked unsaved');
        assert.equal((await page.getByText(KEPT, { exact: false }).textContent()).trim().startsWith(KEPT), true);
    }

    function storedNow() {
        return [stack.stored(SECURITY, 4), stack.stored(EMBED, 1), stack.stored(PROXY, 1)];
    }

    test('a session ended elsewhere mid-edit: the login form, and after the login the edits are back, unsent', async () => {
        const page = await openLoggedIn(browser, stack);
        const other = await secondLogin(stack, browser);
        try {
            await editEverySection(page);
            const before = storedNow();
            await other.endOthers();
            // Meanwhile another session stores a time-out of its own, and a switch the page did not edit.
            assert.equal(stack.call(SECURITY, 4, 'set', { timeout: 20, csp_header_option: false }).ok, true);

            await section(page, 'proxy').getByRole('button', { name: 'Save', exact: true }).click();
            await loginForm(page).waitFor();
            assert.match(await page.locator('#login-status').textContent(), /ended by the server.*unsaved changes are kept/s);
            assert.equal(await page.evaluate(() => localStorage.length), 0, 'nothing in localStorage');

            const sets = recordSets(page);
            await logInHere(page);
            await expectEditsBack(page);
            assert.deepEqual(sets, [], 'nothing is sent by itself');
            const [security, embed, proxy] = storedNow();
            assert.deepEqual([{ ...security, timeout: before[0].timeout, csp_header_option: true }, embed, proxy], before,
                'nothing was stored from the page meanwhile');
            assert.equal(await section(page, 'security').getByLabel('Send the Content-Security-Policy header').isChecked(), false,
                'a setting not edited shows what is stored now');
            const timeout = section(page, 'security').getByLabel(TIMEOUT_LABEL);
            const note = await timeout.evaluate((input) => input.getAttribute('aria-describedby').split(' ')
                .map((id) => document.getElementById(id)?.textContent || '').join(' | '));
            assert.match(note, /Changed meanwhile in another session: the stored value is now \u201c20\u201d/,
                'the field whose stored value changed says so');
            assert.match(await page.getByText(KEPT, { exact: false }).textContent(), /One setting was changed in another session/);
            await assertAxeClean(page, { tags: WCAG_AA });
            await screenshots(page, 'kept-after-login');

            assert.match(await save(page, 'security'), /Saved\./);
            assert.equal(stack.stored(SECURITY, 4).timeout, 42);
            assert.equal(stack.stored(SECURITY, 4).enable_csrf_protection, true);
            assert.deepEqual(await markedSections(page, ['embed', 'proxy']), ['embed', 'proxy']);
            assert.equal(await page.getByText(/Changed meanwhile/).count(), 0, 'the note goes with the save');
        } finally {
            await other.context.close();
            await page.context().close();
        }
    });

    test('a reload of the tab after the session ended keeps the edits too; never a password', async () => {
        const page = await openLoggedIn(browser, stack);
        const other = await secondLogin(stack, browser);
        try {
            await editEverySection(page);
            await page.locator('#password-current').fill(ADMIN_PASSWORD);
            const before = storedNow();
            await other.endOthers();
            await section(page, 'security').getByRole('button', { name: 'Save', exact: true }).click();
            await loginForm(page).waitFor();

            const kept = await page.evaluate(() => Object.values(sessionStorage).join(''));
            assert.ok(kept.includes('192.0.2.0/24'), 'the edits are in the tab\'s sessionStorage');
            assert.equal(kept.includes(ADMIN_PASSWORD), false, 'no password is kept');
            page.on('dialog', (dialog) => dialog.accept());
            await page.reload();
            await loginForm(page).waitFor();
            assert.match(await page.locator('#login-status').textContent(), /unsaved changes are kept/);
            await logInHere(page);
            await expectEditsBack(page);
            assert.deepEqual(storedNow(), before);

            // Saving every section forgets what was kept.
            for (const key of SECTIONS) assert.match(await save(page, key), /Saved\./);
            assert.deepEqual(await markedSections(page, []), []);
            assert.equal(await page.evaluate(() => sessionStorage.length), 0);
            assert.equal(await page.getByText(KEPT).count(), 0);
        } finally {
            await other.context.close();
            await page.context().close();
        }
    });

    test('"End this session" in the list of sessions asks nothing, so it keeps the edits for the next login', async () => {
        const page = await openLoggedIn(browser, stack);
        try {
            await section(page, 'security').getByLabel(TIMEOUT_LABEL).fill('42');
            await page.getByRole('button', { name: 'End this session' }).click();
            await loginForm(page).waitFor();
            assert.match(await page.locator('#login-status').textContent(), /You have logged out\..*unsaved changes are kept/s);
            await logInHere(page);
            assert.equal(await section(page, 'security').getByLabel(TIMEOUT_LABEL).inputValue(), '42');
            assert.deepEqual(await markedSections(page, ['security']), ['security']);
            assert.equal(stack.stored(SECURITY, 4).timeout, 15);
        } finally {
            await page.context().close();
        }
    });

    test('a proxy list of 100,000 entries edited when the session ends keeps the edit', async () => {
        const big = Array.from({ length: 100_000 }, (_, i) => `10.${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}`);
        assert.equal(stack.call(PROXY, 1, 'set', { proxylist: big }).ok, true);
        const page = await openLoggedIn(browser, stack);
        const other = await secondLogin(stack, browser);
        try {
            const first = section(page, 'proxy').getByRole('textbox', { name: 'Proxy 1 of 100,000' });
            await first.fill('192.0.2.1');
            await other.endOthers();
            await section(page, 'proxy').getByRole('button', { name: 'Save', exact: true }).click();
            await loginForm(page).waitFor();
            await logInHere(page);
            assert.equal(await section(page, 'proxy').getByRole('textbox', { name: 'Proxy 1 of 100,000' }).inputValue(), '192.0.2.1');
            await markedSections(page, ['proxy']);
            assert.equal(stack.stored(PROXY, 1).proxylist.includes('192.0.2.1'), false, 'nothing stored meanwhile');
            assert.match(await save(page, 'proxy'), /Saved\./);
            const stored = stack.stored(PROXY, 1).proxylist;
            assert.equal(stored.length, 100_000);
            assert.equal(stored.includes('192.0.2.1') && !stored.includes('10.0.0.0'), true);
        } finally {
            await other.context.close();
            await page.context().close();
        }
    });
});
