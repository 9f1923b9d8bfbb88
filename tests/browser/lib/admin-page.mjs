// The admin page as a person uses it: by its labels, headings and button names.

export const SECURITY = 'NIMB.Core.Security.TAV';
export const EMBED = 'NIMB.Core.Security.TAV.Embed';
export const PROXY = 'NIMB.Core.Security.TAV.Proxy';

export const SECTION = {
    security: 'Security settings',
    embed: 'Embedding in other sites',
    proxy: 'Trusted proxies',
};

export function section(page, key) {
    return page.getByRole('region', { name: SECTION[key] });
}

export function statusOf(page, key) {
    return section(page, key).getByRole('status');
}

export function loginForm(page) {
    return page.getByRole('region', { name: 'Log in' });
}

// Logs in through the form and waits until every section has shown its stored values.
export async function logIn(page, origin, password) {
    await page.goto(`${origin}/`);
    const form = loginForm(page);
    await form.getByLabel('User name').fill('admin');
    await form.getByLabel('Password').fill(password);
    await form.getByRole('button', { name: 'Log in' }).click();
    await waitForSectionsLoaded(page);
}

export async function waitForSectionsLoaded(page) {
    await page.getByRole('button', { name: 'Log out' }).waitFor();
    await page.waitForFunction(() => {
        const sections = [...document.querySelectorAll('#app-view > section')];
        return sections.length === 3 && sections.every((s) => !s.hasAttribute('aria-busy')) &&
            document.getElementById('security-timeout').value !== '';
    });
}

// Clicks a section's button and waits for the answer to show in its status region. A change the
// page asks about first ("Reset to default?", "Save this change?") is confirmed, as by an
// administrator who read it, and a trial it starts is kept (unless keepTrial is false), as by one
// who found the interface working.
export async function pressAndWait(page, key, button, { keepTrial = true } = {}) {
    const region = section(page, key);
    await button.click();
    for (const [question, answer] of [['Reset to default?', 'Reset'], ['Save this change?', 'Save anyway']]) {
        const asked = page.getByRole('dialog', { name: question });
        await page.waitForFunction(() => document.querySelector('dialog[open]') !== null ||
            [...document.querySelectorAll('#app-view > section')].every((s) => !s.hasAttribute('aria-busy')));
        if (await asked.count() > 0) await asked.getByRole('button', { name: answer }).click();
    }
    await region.page().waitForFunction((name) => {
        const root = [...document.querySelectorAll('section')].find((s) =>
            s.getAttribute('aria-labelledby') && document.getElementById(s.getAttribute('aria-labelledby')).textContent === name);
        return root && !root.hasAttribute('aria-busy') && root.querySelector('.status').dataset.tone !== 'busy' &&
            root.querySelector('.status').textContent !== '';
    }, SECTION[key]);
    const status = (await statusOf(page, key).textContent()).trim();
    if (keepTrial && await page.locator('#trial[data-state="pending"]').count() > 0) {
        await page.getByRole('button', { name: 'Keep these settings' }).click();
        await page.locator('#trial[data-state="settled"]').waitFor();
        await waitForSectionsIdle(page);
    }
    return status;
}

async function waitForSectionsIdle(page) {
    await page.waitForFunction(() =>
        [...document.querySelectorAll('#app-view > section')].every((s) => !s.hasAttribute('aria-busy')));
}

export function save(page, key, options) {
    return pressAndWait(page, key, section(page, key).getByRole('button', { name: 'Save', exact: true }), options);
}

// The "Reset to default" button of one setting, found through the setting's own label.
export function resetButton(page, key, settingLabel) {
    return section(page, key).locator('.setting, .list-setting')
        .filter({ has: page.getByText(settingLabel, { exact: true }) })
        .getByRole('button', { name: 'Reset to default' });
}

// The rows of a list editor drawn now (labelled "Site 1 of 3", "Proxy 2 of 3", ...), in page order.
export function listRows(page, key, itemName) {
    return section(page, key).getByRole('textbox', { name: new RegExp(`^${itemName} [\\d,]+ of [\\d,]+$`) });
}

// The entries of a short list editor (all its rows drawn), in page order.
export async function listEntries(page, key, itemName) {
    const inputs = listRows(page, key, itemName);
    return inputs.evaluateAll((elements) => elements.map((element) => element.value));
}

export async function addEntry(page, key, itemName, value) {
    await section(page, key).getByRole('button', { name: `Add ${itemName.toLowerCase()}` }).click();
    await listRows(page, key, itemName).last().fill(value);
}

export async function removeAllEntries(page, key) {
    const removes = section(page, key).getByRole('button', { name: 'Remove' });
    while (await removes.count() > 0) await removes.first().click();
}
