// The section of "NIMB.Core.Security.TAV.Proxy" version 1: the trusted reverse proxies. A refusal
// names the items it refused; they are marked in the list. The server stores the list in text
// order; the page shows it in numeric order, and a list that differs only in order is no change.

import { sortAddresses } from './address-order.js';
import { ListEditor } from './list-editor.js';
import { markListEntries } from './marks.js';
import { Section, sameList } from './section.js';
import { proxyWarnings } from './warnings.js';

export const PROXY_API = 'NIMB.Core.Security.TAV.Proxy';
export const PROXY_VERSION = 1;

export class ProxySection extends Section {
    constructor(options) {
        super({ ...options, api: PROXY_API, version: PROXY_VERSION });
        this.list = new ListEditor(this.root.querySelector('#proxy-list'), {
            itemName: 'Proxy', emptyText: 'No proxies listed.', idPrefix: 'proxy-entry', placeholder: '192.168.1.0/24',
            sort: sortAddresses,
        });
        this.listName = this.root.querySelector('#proxy-list-legend').textContent.trim();
        this.listField = this.root.querySelector('#proxy-list-setting');
        this.adminAddress = null;
    }

    // The address the server sees for this session, to warn before trusting it as a proxy.
    setAdminAddress(address) {
        this.adminAddress = typeof address === 'string' && address !== '' ? address : null;
    }

    trialFor(params) {
        return 'proxylist' in params;
    }

    warningsFor(params) {
        return Array.isArray(params.proxylist) ? proxyWarnings(params.proxylist, this.adminAddress) : [];
    }

    nameOf() {
        return this.listName;
    }

    render(data) {
        this.shown = inNumericOrder(data.proxylist);
        this.list.setItems(this.shown);
    }

    changes() {
        const entries = this.list.items();
        if (this.sameAsStored('proxylist', entries)) return { params: {}, names: [] };
        return { params: { proxylist: entries }, names: [this.listName] };
    }

    markRows(entries) {
        return markListEntries(this.list, entries,
            'Not accepted: not an IP address or an address range, such as 192.168.1.0/24 or 2001:db8::/32.');
    }

    // The list as a whole, marked when a refusal names none of its entries.
    fieldFor(key) {
        return key === 'proxylist' ? this.listField : null;
    }

    // For marking rows by position: see ListEditor.markRows and scrollToRow.
    get editor() {
        return this.list;
    }

    clearMarks() {
        super.clearMarks();
        this.list.clearMarks();
    }

    clear() {
        super.clear();
        this.list.setItems([]);
    }

    shownValues() {
        return { proxylist: this.list.items() };
    }

    // Order alone is no change. Sorting 100,000 entries takes a while, so a list as shown, or one of
    // another length, is told without it.
    sameAsStored(key, entries) {
        if (sameList(entries, this.shown)) return true;
        if (!Array.isArray(this.shown) || entries.length !== this.shown.length) return false;
        return sameList(inNumericOrder(entries), this.shown);
    }

    showValue(key, value) {
        if (key === 'proxylist' && Array.isArray(value)) this.list.setItems(value);
    }

    defaultText() {
        return 'an empty list, no proxy';
    }
}

function inNumericOrder(list) {
    return Array.isArray(list) ? sortAddresses(list) : [];
}
