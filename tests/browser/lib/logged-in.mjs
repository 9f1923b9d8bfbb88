// The set-up most suites share: a stack of its own, a browser, and one page logged in to it.

import { logIn } from './admin-page.mjs';
import { launchBrowser, newPage } from './browser.mjs';
import { ADMIN_PASSWORD, Stack } from './stack.mjs';

// width, height: the page's viewport; colorScheme: a scheme to emulate ('dark'); beforeLogin(page):
// what must watch the page from its first request (a request log, say). Whatever was started is
// stopped again when a later step fails, and the failure goes on to the caller.
export async function startLoggedIn({ width = 1400, height = 900, colorScheme, beforeLogin } = {}) {
    const started = {};
    try {
        started.stack = await Stack.start();
        started.browser = await launchBrowser();
        started.page = await newPage(started.browser, { width, height });
        if (colorScheme) await started.page.emulateMedia({ colorScheme });
        if (beforeLogin) beforeLogin(started.page);
        await logIn(started.page, started.stack.origin, ADMIN_PASSWORD);
        return started;
    } catch (failure) {
        await stopAll(started);
        throw failure;
    }
}

export async function stopAll({ browser, stack }) {
    await browser?.close();
    await stack?.stop();
}
