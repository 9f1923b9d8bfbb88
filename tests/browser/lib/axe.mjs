// axe-core, the version pinned in package.json, run on the page as it is now. A finding fails the
// test with every violation spelled out: the rule, what it asks, and each element with axe's own
// summary of what is wrong there.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';

const AXE_SOURCE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The WCAG 2.0 and 2.1 rules of levels A and AA.
export const WCAG_AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

// The violations axe-core finds, one readable block each. tags: run only the rules with these
// tags; without, every rule axe runs by default.
export async function axeViolations(page, { tags } = {}) {
    // Evaluated through the debugging protocol: the page's CSP rightly refuses an injected script.
    await page.evaluate(AXE_SOURCE);
    const options = { resultTypes: ['violations'] };
    if (tags) options.runOnly = { type: 'tag', values: tags };
    const result = await page.evaluate((runOptions) => window.axe.run(document, runOptions), options);
    return result.violations.map((violation) => [
        `${violation.id} (${violation.impact}): ${violation.help}`,
        ...violation.nodes.map((node) => `  at ${node.target.join(' ')}\n    ${
            (node.failureSummary || '').replace(/\n\s*/g, '\n    ')}`),
    ].join('\n'));
}

// Fails, listing the violations, unless axe-core finds none. state: what the page shows, for the
// message.
export async function assertAxeClean(page, { tags, state = 'the page' } = {}) {
    const violations = await axeViolations(page, { tags });
    if (violations.length === 0) return;
    assert.fail(`axe-core finds ${violations.length} violation${violations.length === 1 ? '' : 's'} ` +
        `with ${state}:\n${violations.join('\n')}`);
}
