// What a change about to be saved may do to the administrator or to the interface, in plain words,
// so the page can ask before sending it. Each function answers a list of texts, empty when safe.

// The shortest session time-out that is not likely to end a session while a person is reading.
export const SHORT_TIMEOUT_MIN = 5;

export function securityWarnings(params, stored) {
    const warnings = [];
    if (params.skip_ip_checking === false && stored.skip_ip_checking === true) {
        warnings.push('The source-IP check is switched on: a session then works only from the address it logged in ' +
            'from. If your address as the server sees it changes (another network, a proxy), you are logged out.');
    }
    if (Number.isInteger(params.timeout) && params.timeout < SHORT_TIMEOUT_MIN) {
        warnings.push(`A time-out of ${params.timeout} minute${params.timeout === 1 ? '' : 's'} ends a session ` +
            'after that short a pause, for example while you read this page.');
    }
    return warnings;
}

// entries: the trusted proxies to be stored; adminAddress: the address the server sees for this
// session ("address" of GET /session), or null.
export function proxyWarnings(entries, adminAddress) {
    const warnings = [];
    const everything = entries.filter((entry) => /\/0$/.test(entry.trim()));
    if (everything.length > 0) {
        warnings.push(`${everything.join(', ')} covers every address: any client could then claim any address ` +
            'with X-Forwarded-For, and the source-IP check and the login limits would trust it.');
    }
    const own = adminAddress ? entries.filter((entry) => !everything.includes(entry) && covers(entry, adminAddress)) : [];
    if (own.length > 0) {
        warnings.push(`${own.join(', ')} includes your own address (${adminAddress}): the server would then take ` +
            'your address from X-Forwarded-For, and with the source-IP check on this session ends.');
    }
    return warnings;
}

// sites: the whitelist to be stored; cspHeaderOn: the stored CSP header option, or null if unknown.
export function embedWarnings(sites, cspHeaderOn) {
    const warnings = [];
    const broad = sites.filter((site) => isBroadSource(site.trim()));
    if (broad.length > 0) {
        warnings.push(`${broad.join(', ')} lets many sites frame the interface, not one: every host it matches ` +
            'could show the login form inside its own page.');
    }
    if (sites.length > 0 && cspHeaderOn === false) {
        warnings.push('The Content-Security-Policy header is off, and the whitelist is sent in that header: ' +
            'while it is off, no site of the list can frame the interface.');
    }
    return warnings;
}

// A wildcard host (*.example.com, https://*.example.com), a bare "*", or a scheme alone ("https:").
export function isBroadSource(site) {
    return site === '*' || /^[a-z][a-z0-9+.-]*:$/i.test(site) || /^([a-z][a-z0-9+.-]*:\/\/)?\*/i.test(site);
}

// Whether entry (an address or a range) contains address; false for anything it cannot read.
export function covers(entry, address) {
    const [base, prefixText] = entry.trim().split('/');
    const net = parseAddress(base);
    const host = parseAddress(address);
    if (!net || !host || net.bits !== host.bits) return false;
    const prefix = prefixText === undefined ? net.bits : Number(prefixText);
    if (!Number.isInteger(prefix) || prefix < 0 || prefix > net.bits) return false;
    const shift = BigInt(net.bits - prefix);
    return (net.value >> shift) === (host.value >> shift);
}

// An IPv4 or IPv6 address as { bits, value } (value a BigInt); an IPv4-mapped IPv6 address is read
// as IPv4, as a server sees it. Null for anything else.
export function parseAddress(text) {
    const mapped = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/i.exec(text);
    if (mapped) return parseAddress(mapped[1]);
    const v4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(text);
    if (v4) {
        const parts = v4.slice(1).map(Number);
        if (parts.some((part) => part > 255)) return null;
        return { bits: 32, value: parts.reduce((sum, part) => (sum << 8n) + BigInt(part), 0n) };
    }
    if (!/^[0-9a-f:]+$/i.test(text) || text.split('::').length > 2) return null;
    const [head, tail] = text.includes('::') ? text.split('::') : [text, null];
    const headGroups = head ? head.split(':') : [];
    const tailGroups = tail ? tail.split(':') : [];
    const missing = 8 - headGroups.length - tailGroups.length;
    if (tail === null ? missing !== 0 : missing < 1) return null;
    const groups = [...headGroups, ...Array(tail === null ? 0 : missing).fill('0'), ...tailGroups];
    if (groups.some((group) => !/^[0-9a-f]{1,4}$/i.test(group))) return null;
    return { bits: 128, value: groups.reduce((sum, group) => (sum << 16n) + BigInt(parseInt(group, 16)), 0n) };
}
