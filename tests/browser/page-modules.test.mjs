// The admin page's modules that hold no DOM code, run in Node: the HTTP client (token header,
// 401 handling, Retry-After), what the page says about each kind of "set" answer, and why it says
// a session ended. The browser tests cover the same paths end to end; these pin each case down.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { REPO } from './lib/stack.mjs';

// The page's files are plain browser modules with no package.json of their own; a copy beside one
// that says "module" lets Node load them unchanged.
const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-page-modules-'));
fs.cpSync(path.join(REPO, 'www', 'js'), copy, { recursive: true });
fs.writeFileSync(path.join(copy, 'package.json'), '{"type": "module"}\n');
after(() => fs.rmSync(copy, { recursive: true, force: true }));
const load = (name) => import(pathToFileURL(path.join(copy, name)).href);

const { ApiClient, SessionEnded, TOKEN_HEADER, apiPath, parseRetryAfter } = await load('api.js');
const { describeFailure, describeSetAnswer } = await load('outcome.js');
const { SessionClock } = await load('session.js');
const { covers, embedWarnings, proxyWarnings, securityWarnings } = await load('warnings.js');

// A fetch that records each request and answers from a list of [status, body, headers].
function recordingFetch(answers) {
    const requests = [];
    const fetchImpl = async (url, init) => {
        requests.push({ url, ...init, headers: { ...init.headers } });
        const [status, body, headers = {}] = answers.shift();
        return {
            status,
            headers: new Headers(headers),
            text: async () => (body === undefined ? '' : JSON.stringify(body)),
        };
    };
    return { requests, fetchImpl };
}

const LOGIN_OK = [200, { ok: true, data: { csrf_token: 'tok-1', idle_timeout_s: 900 } }];

describe('the HTTP client', () => {
    test('sends no token before login, then the session token on every request, GET and POST alike', async () => {
        const { requests, fetchImpl } = recordingFetch([
            [401, { ok: false, error: { code: 401 } }],
            LOGIN_OK,
            [200, { ok: true, data: { timeout: 15 } }],
            [200, { ok: true }],
            [204],
        ]);
        const client = new ApiClient({ fetchImpl });
        assert.equal(await client.session(), null);
        assert.deepEqual(await client.login('admin', 'pw'), LOGIN_OK[1]);
        await client.call('NIMB.Core.Security.TAV', 4, 'get');
        await client.call('NIMB.Core.Security.TAV', 4, 'set', { timeout: 30 });
        await client.logout();
        assert.deepEqual(requests.map((r) => [r.method, r.url, r.headers[TOKEN_HEADER]]), [
            ['GET', '/session', undefined],
            ['POST', '/login', undefined],
            ['GET', '/api/NIMB.Core.Security.TAV/4/get', 'tok-1'],
            ['POST', '/api/NIMB.Core.Security.TAV/4/set', 'tok-1'],
            ['POST', '/logout', 'tok-1'],
        ]);
        assert.equal(client.hasToken, false, 'the token is forgotten at logout');
    });

    test('posts JSON with its content type, and sends "get" without a body', async () => {
        const { requests, fetchImpl } = recordingFetch([LOGIN_OK, [200, { ok: true, data: {} }], [200, { ok: true }]]);
        const client = new ApiClient({ fetchImpl });
        await client.login('admin', 'secret "quoted"');
        await client.call('NIMB.Core.Security.TAV.Embed', 1, 'get');
        await client.call('NIMB.Core.Security.TAV.Embed', 1, 'set', { whitelist: null });
        assert.equal(requests[0].headers['Content-Type'], 'application/json');
        assert.deepEqual(JSON.parse(requests[0].body), { username: 'admin', password: 'secret "quoted"' });
        assert.equal(requests[1].body, undefined);
        assert.equal(requests[1].headers['Content-Type'], undefined);
        assert.equal(requests[2].body, '{"whitelist":null}', 'a reset is a member with the value null');
    });

    test('a 401 from an API call throws SessionEnded with the server\'s detail and drops the token', async () => {
        const { requests, fetchImpl } = recordingFetch([
            LOGIN_OK,
            [401, { ok: false, error: { code: 401, detail: 'session expired' } }],
            [200, { ok: true }],
        ]);
        const client = new ApiClient({ fetchImpl });
        await client.login('admin', 'pw');
        await assert.rejects(client.call('NIMB.Core.Security.TAV', 4, 'get'),
            (error) => error instanceof SessionEnded && error.detail === 'session expired');
        assert.equal(client.hasToken, false);
        await client.call('NIMB.Core.Security.TAV', 4, 'set', {});
        assert.equal(requests[2].headers[TOKEN_HEADER], undefined);
    });

    test('other error statuses are answers for the page to show, not session ends', async () => {
        const { fetchImpl } = recordingFetch([[403, { ok: false, error: { code: 403 } }], [500, undefined]]);
        const client = new ApiClient({ fetchImpl });
        assert.equal((await client.call('NIMB.Core.Security.TAV', 4, 'set', {})).status, 403);
        const broken = await client.call('NIMB.Core.Security.TAV', 4, 'set', {});
        assert.equal(broken.status, 500);
        assert.equal(broken.body, null);
    });

    test('login failures say which kind they are, with the wait of a rate limit', async () => {
        const { fetchImpl } = recordingFetch([
            [401, { ok: false }],
            [429, { ok: false }, { 'Retry-After': '17' }],
            [429, { ok: false }],
            [502, undefined],
        ]);
        const client = new ApiClient({ fetchImpl });
        assert.deepEqual(await client.login('admin', 'x'), { ok: false, reason: 'credentials' });
        assert.deepEqual(await client.login('admin', 'x'), { ok: false, reason: 'rate', retryAfterS: 17 });
        assert.deepEqual(await client.login('admin', 'x'), { ok: false, reason: 'rate', retryAfterS: null });
        assert.deepEqual(await client.login('admin', 'x'), { ok: false, reason: 'status', status: 502 });
        assert.equal(client.hasToken, false);
    });

    test('logout is confirmed by 204, or by 401 for a session already gone, but not by a failure', async () => {
        const { fetchImpl } = recordingFetch([LOGIN_OK, [204], LOGIN_OK, [401, { ok: false }], LOGIN_OK, [500, undefined]]);
        const client = new ApiClient({ fetchImpl });
        const outcomes = [];
        for (let round = 0; round < 3; round++) {
            await client.login('admin', 'pw');
            outcomes.push(await client.logout());
            assert.equal(client.hasToken, false);
        }
        assert.deepEqual(outcomes, [true, true, false]);
    });

    test('Retry-After is read as seconds or as an HTTP date', () => {
        const now = Date.parse('2030-01-01T00:00:00Z');
        assert.equal(parseRetryAfter('120', now), 120);
        assert.equal(parseRetryAfter('Tue, 01 Jan 2030 00:01:30 GMT', now), 90);
        assert.equal(parseRetryAfter('Mon, 31 Dec 2029 23:00:00 GMT', now), 0);
        assert.equal(parseRetryAfter('soon', now), null);
        assert.equal(parseRetryAfter(null, now), null);
    });

    test('API names and methods are escaped into the path', () => {
        assert.equal(apiPath('NIMB.Core.Security.TAV.Proxy', 1, 'set'), '/api/NIMB.Core.Security.TAV.Proxy/1/set');
        assert.equal(apiPath('a/b', 1, '../get'), '/api/a%2Fb/1/..%2Fget');
    });
});

describe('what the page says about an answer to "set"', () => {
    const answer = (status, body) => ({ status, body });
    const cases = [
        {
            name: 'a stored change that reloaded the web server',
            answer: answer(200, { ok: true, restart_httpd: true }),
            tone: 'ok', stored: true, says: ['Saved.', 'web server was reloaded'],
        },
        {
            name: 'a stored change that needed no reload',
            answer: answer(200, { ok: true, restart_httpd: false }),
            tone: 'ok', stored: true, says: ['Saved.'], saysNot: ['reloaded', 'left out'],
        },
        {
            name: 'a stored change whose web server check failed',
            answer: answer(200, { ok: true, restart_httpd: true, httpd_reloaded: false }),
            tone: 'error', stored: true, says: ['Saved.', 'check of the new configuration failed'], saysNot: ['was reloaded'],
        },
        {
            name: 'a whitelist entry left out of the frame rule',
            answer: answer(200, { ok: true, restart_httpd: true, data: { has_csp_fail: true } }),
            tone: 'ok', stored: true, says: ['left out at least one whitelist entry', 'was reloaded'],
        },
        {
            name: 'a refusal that names the refused items',
            answer: answer(400, { ok: false, error: { code: 3800, detail: ['10.0.0.1/8', 'x'] } }),
            tone: 'error', stored: false, says: ['Refused:', '2 entries', 'Nothing was stored'], saysNot: ['3800'],
            refused: ['10.0.0.1/8', 'x'],
        },
        {
            name: 'a refusal that names nothing, which names the settings sent',
            answer: answer(400, { ok: false, error: { code: 3800 } }),
            tone: 'error', stored: false, says: ['Refused:', '(Session time-out (minutes))'], saysNot: ['3800', 'marked'], refused: [],
        },
        {
            name: 'a configuration the web server refused, with its reason',
            answer: answer(422, { ok: false, error: { code: 3800, detail: { httpd: 'nginx refused the config: too long parameter' } } }),
            tone: 'error', stored: false,
            says: ['web server would not take', 'too long parameter', 'Nothing was stored'], saysNot: ['2 entries', '3800'], refused: [],
        },
        {
            name: 'a failure to store, with an entry left out of the rule',
            answer: answer(500, { ok: false, error: { code: 117, detail: { has_csp_fail: true } } }),
            tone: 'error', stored: false,
            says: ['Not stored:', 'put back what it had stored', 'left out at least one whitelist entry'],
            saysNot: ['reloaded', '117'],
        },
        {
            name: 'a fault of the host',
            answer: answer(500, { ok: false, error: { code: 500, detail: 'internal error' } }),
            tone: 'error', stored: false, says: ['Not saved: the server failed'], saysNot: ['500', 'internal error'],
        },
        {
            name: 'a request refused for its token or origin',
            answer: answer(403, null),
            tone: 'error', stored: false, says: ['CSRF token'], saysNot: ['403'],
        },
        {
            name: 'an answer with no envelope',
            answer: answer(502, null),
            tone: 'error', stored: false, says: ['cannot read'], saysNot: ['502'],
        },
        {
            name: 'a refusal the host details: the parameters and the proxy entries refused',
            answer: answer(400, {
                ok: false, error: { code: 3800, detail: ['10.0.0.300'] }, refused_params: ['proxylist'],
                refused_items: [{ index: 1, item: '10.0.0.300' }],
            }),
            tone: 'error', stored: false, says: ['1 entry', 'marked in the list'], saysNot: ['3800'],
            params: ['proxylist'], indexes: [{ index: 1, item: '10.0.0.300' }],
        },
        {
            name: 'a refused parameter with no list entry, which is marked at its field',
            answer: answer(400, { ok: false, error: { code: 3800 }, refused_params: ['timeout'] }),
            tone: 'error', stored: false, says: ['Refused:', 'marked with the reason'], saysNot: ['3800'],
            params: ['timeout'], indexes: [],
        },
        {
            name: 'whitelist entries the frame rule left out, named and marked',
            answer: answer(200, { ok: true, data: { has_csp_fail: true }, left_out_items: ['not a site', 'x'] }),
            tone: 'ok', stored: true, says: ['left out at least one whitelist entry', '2 entries left out, marked'],
            leftOut: ['not a site', 'x'],
        },
        {
            name: 'a set while a trial is pending',
            answer: answer(409, { ok: false, error: { code: 409, detail: 'a trial change awaits keep or revert' } }),
            tone: 'error', stored: false, says: ['trial change is waiting to be kept or reverted'], saysNot: ['409'],
        },
    ];
    for (const c of cases) {
        test(c.name, () => {
            const outcome = describeSetAnswer(c.answer, ['Session time-out (minutes)']);
            const text = outcome.lines.join('\n');
            assert.equal(outcome.tone, c.tone, text);
            assert.equal(outcome.stored, c.stored, text);
            for (const part of c.says) assert.ok(text.includes(part), `"${part}" missing from:\n${text}`);
            for (const part of c.saysNot || []) assert.ok(!text.includes(part), `"${part}" unexpected in:\n${text}`);
            if (c.refused) assert.deepEqual(outcome.refusedItems, c.refused);
            if (c.params) assert.deepEqual(outcome.refusedParams, c.params);
            if (c.indexes) assert.deepEqual(outcome.refusedIndexes, c.indexes);
            if (c.leftOut) assert.deepEqual(outcome.leftOutItems, c.leftOut);
            assert.doesNotMatch(text, /error \d|HTTP \d/i, 'no codes in what the page says');
        });
    }
});

describe('what the page says when a request gets no answer', () => {
    test('the browser\'s own failure text is not shown: an unreachable server is said in words', () => {
        for (const error of [new TypeError('Failed to fetch'), new TypeError('NetworkError when attempting to fetch resource.')]) {
            const text = describeFailure(error);
            assert.match(text, /The server could not be reached/);
            assert.ok(!text.includes(error.message), text);
        }
        const other = describeFailure(new Error('x is undefined'));
        assert.ok(!other.includes('undefined'), other);
        assert.match(other, /edits are still on the page/);
    });
});

describe('why the page says a session ended', () => {
    function clockAt(start) {
        let now = start;
        const clock = new SessionClock(() => now);
        return { clock, advance: (seconds) => { now += seconds * 1000; } };
    }

    test('more idle time than the time-out is a time-out, in the stored minutes', () => {
        const { clock, advance } = clockAt(0);
        clock.start({ idle_timeout_s: 900 }, true);
        clock.setIdleMinutes(1);
        advance(61);
        assert.match(clock.endReason(null), /timed out: it was not used for more than 1 minute\./);
    });

    test('use within the time-out keeps the end on the server\'s side', () => {
        const { clock, advance } = clockAt(0);
        clock.start({ idle_timeout_s: 60 }, true);
        advance(50);
        clock.used();
        advance(50);
        const reason = clock.endReason(null);
        assert.match(reason, /ended by the server/);
        assert.doesNotMatch(reason, /timed out/);
    });

    test('the 8-hour lifetime is named only for a session the page logged in itself', () => {
        for (const [loggedInHere, expected] of [[true, /limit of 8 hours/], [false, /ended by the server/]]) {
            const { clock, advance } = clockAt(0);
            clock.start({ idle_timeout_s: 900 }, loggedInHere);
            for (let hour = 0; hour < 8; hour++) {
                advance(3600);
                clock.used();
            }
            assert.match(clock.endReason(null), expected);
        }
    });

    test('what the server said is quoted, and every reason asks to log in again', () => {
        const { clock } = clockAt(0);
        clock.start({ idle_timeout_s: 900 }, true);
        const reason = clock.endReason('address changed');
        assert.match(reason, /The server said: \u201caddress changed\u201d\./);
        assert.match(reason, /Log in again to go on\.$/);
    });
});

describe('what the page warns of before a save', () => {
    test('an address is inside a range or not, IPv4 and IPv6, and unreadable text covers nothing', () => {
        for (const [entry, address, inside] of [
            ['10.0.0.0/8', '10.200.3.4', true], ['10.0.0.0/8', '11.0.0.1', false], ['127.0.0.1', '127.0.0.1', true],
            ['192.168.1.0/24', '::ffff:192.168.1.7', true], ['2001:db8::/32', '2001:db8:ffff::1', true],
            ['2001:db8::/32', '2001:db9::1', false], ['::1', '::1', true], ['10.0.0.0/8', '::1', false],
            ['10.0.0.300', '10.0.0.1', false], ['10.0.0.0/40', '10.0.0.1', false], ['not an address', '10.0.0.1', false],
        ]) {
            assert.equal(covers(entry, address), inside, `${entry} ~ ${address}`);
        }
    });

    const cases = [
        { name: 'every IPv4 address trusted', warnings: proxyWarnings(['10.0.0.0/8', '0.0.0.0/0'], '192.0.2.1'), says: ['0.0.0.0/0 covers every address'] },
        { name: 'every IPv6 address trusted', warnings: proxyWarnings(['::/0'], null), says: ['::/0 covers every address'] },
        { name: 'the admin\'s own address trusted', warnings: proxyWarnings(['192.0.2.0/24'], '192.0.2.1'), says: ['your own address (192.0.2.1)'] },
        { name: 'an ordinary proxy list', warnings: proxyWarnings(['10.0.0.0/8'], '192.0.2.1'), says: [] },
        { name: 'a wildcard whitelist host', warnings: embedWarnings(['https://*.example.com'], true), says: ['lets many sites'] },
        { name: 'a bare scheme in the whitelist', warnings: embedWarnings(['https:'], true), says: ['lets many sites'] },
        { name: 'a whitelist while the CSP header is off', warnings: embedWarnings(['https://a.example'], false), says: ['header is off'] },
        { name: 'an ordinary whitelist', warnings: embedWarnings(['https://a.example'], true), says: [] },
        { name: 'the source-IP check switched on', warnings: securityWarnings({ skip_ip_checking: false }, { skip_ip_checking: true }), says: ['source-IP check is switched on'] },
        { name: 'the source-IP check switched off', warnings: securityWarnings({ skip_ip_checking: true }, { skip_ip_checking: false }), says: [] },
        { name: 'a time-out under 5 minutes', warnings: securityWarnings({ timeout: 4 }, {}), says: ['time-out of 4 minutes'] },
        { name: 'a time-out of 5 minutes', warnings: securityWarnings({ timeout: 5 }, {}), says: [] },
    ];
    for (const c of cases) {
        test(c.name, () => {
            assert.equal(c.warnings.length, c.says.length, c.warnings.join('\n'));
            c.says.forEach((part, i) => assert.ok(c.warnings[i].includes(part), `"${part}" missing from: ${c.warnings[i]}`));
        });
    }
});
