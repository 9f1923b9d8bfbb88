// Debian's Chromium, headless, driven by playwright-core (which downloads no browser of its own).

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

import { ARTIFACTS } from './stack.mjs';

// CHROMIUM names the executable; otherwise Debian's `chromium` on PATH.
export function chromiumPath() {
    if (process.env.CHROMIUM) return process.env.CHROMIUM;
    try {
        return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
    } catch {
        throw new Error('Chromium is not installed: scripts/browser-deps.sh installs Debian\'s "chromium" (or set CHROMIUM)');
    }
}

// Chromium's own background traffic (updates, sync, field trials) stays off: the tests talk to
// loopback addresses only. playwright adds --headless and, as root, --no-sandbox.
const CHROMIUM_ARGS = [
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-default-apps',
    '--no-first-run',
    '--no-default-browser-check',
    '--no-proxy-server',
    '--disable-dev-shm-usage',
];

export function launchBrowser() {
    return chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS, headless: true });
}

// A fresh browser profile's tab, trusting the stack's self-signed certificate.
export async function newPage(browser, { width = 1400, height = 900 } = {}) {
    const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width, height } });
    return context.newPage();
}

export function artifactPath(name) {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    return path.join(ARTIFACTS, name);
}

// Collects what the browser reports of Content-Security-Policy violations on a page: console
// messages and the securitypolicyviolation events of every document the page loads.
export async function watchCspViolations(page) {
    const violations = [];
    page.on('console', (message) => {
        if (/Content Security Policy|Content-Security-Policy/i.test(message.text())) {
            violations.push(`console ${message.type()}: ${message.text()}`);
        }
    });
    await page.exposeBinding('__reportCspViolation', (_source, text) => violations.push(`event: ${text}`));
    await page.addInitScript(() => {
        document.addEventListener('securitypolicyviolation', (event) => {
            window.__reportCspViolation(`${event.violatedDirective} blocked ${event.blockedURI || 'inline'} ` +
                `(${event.sourceFile || ''}:${event.lineNumber || ''})`);
        });
    });
    return violations;
}
