// The section of "NIMB.Core.Security.TAV.Embed" version 1: frame blocking and the whitelist of
// sites that may frame the interface even so.

import { ListEditor } from './list-editor.js';
import { markListEntries } from './marks.js';
import { Section, sameList } from './section.js';
import { embedWarnings } from './warnings.js';

export const EMBED_API = 'NIMB.Core.Security.TAV.Embed';
export const EMBED_VERSION = 1;

export class EmbedSection extends Section {
    constructor(options) {
        super({ ...options, api: EMBED_API, version: EMBED_VERSION });
        this.block = this.form.elements.namedItem('enable_block');
        this.whitelist = new ListEditor(this.root.querySelector('#embed-whitelist'), {
            itemName: 'Site', emptyText: 'No sites listed.', idPrefix: 'embed-site', placeholder: 'https://portal.example.com',
        });
        this.whitelistName = this.root.querySelector('#embed-whitelist-legend').textContent.trim();
        this.whitelistField = this.root.querySelector('#embed-whitelist-setting');
        this.whitelistState = this.root.querySelector('#embed-whitelist-state');
        this.cspHeaderOn = null;
        this.block.addEventListener('change', () => this.showWhitelistState());
        this.showWhitelistState();
    }

    // The stored CSP header option, which decides whether browsers are sent the whitelist at all.
    setCspHeader(on) {
        this.cspHeaderOn = typeof on === 'boolean' ? on : null;
        this.showWhitelistState();
    }

    // What the whitelist does in the state shown: the hint stays true whatever the switches say.
    showWhitelistState() {
        let text;
        if (!this.block.checked) {
            text = 'Frame blocking is off: any site may frame the interface, listed or not.';
        } else if (this.cspHeaderOn === false) {
            text = 'The Content-Security-Policy header is off, and the list is sent only in that header: ' +
                'no site below can frame the interface now.';
        } else {
            text = 'Frame blocking is on: only this interface and the sites below may frame it.';
        }
        this.whitelistState.textContent = text;
    }

    trialFor() {
        return true;
    }

    warningsFor(params) {
        return Array.isArray(params.whitelist) ? embedWarnings(params.whitelist, this.cspHeaderOn) : [];
    }

    nameOf(key) {
        return key === 'whitelist' ? this.whitelistName : this.labelText(this.block);
    }

    render(data) {
        this.block.checked = data.enable_block === true;
        this.showWhitelistState();
        this.whitelist.setItems(Array.isArray(data.whitelist) ? data.whitelist : []);
    }

    changes() {
        const params = {};
        const names = [];
        if (this.block.checked !== this.stored.enable_block) {
            params.enable_block = this.block.checked;
            names.push(this.nameOf('enable_block'));
        }
        const sites = this.whitelist.items();
        if (!sameList(sites, this.stored.whitelist)) {
            params.whitelist = sites;
            names.push(this.whitelistName);
        }
        return { params, names };
    }

    markRows(entries, why) {
        return markListEntries(this.whitelist, entries, why === 'left-out'
            ? 'Left out of the frame rule: not a site that browsers take as a frame source, so it cannot frame the interface.'
            : 'Not accepted: not a site such as https://portal.example.com.');
    }

    // The whitelist as a whole is marked at its fieldset, when no entry of it is named.
    fieldFor(key) {
        if (key === 'whitelist') return this.whitelistField;
        return key === 'enable_block' ? this.block : null;
    }

    // The frame policy the web server sends is made of the whitelist's sites: a policy it refuses
    // (too long for one header) is the list's, also when only "Block framing" was switched on.
    webServerRefusedKeys() {
        return ['whitelist'];
    }

    // The module stores the list as one text with "," between the sites, so it refuses an entry
    // that holds one; the page sends no empty entry and nothing but text.
    refusedReason(key) {
        return key === 'whitelist'
            ? 'Not accepted: one site an entry, without commas; a comma would split the entry in two when stored.'
            : super.refusedReason(key);
    }

    // For marking rows by position: see ListEditor.markRows and scrollToRow.
    get editor() {
        return this.whitelist;
    }

    clearMarks() {
        super.clearMarks();
        this.whitelist.clearMarks();
    }

    clear() {
        super.clear();
        this.whitelist.setItems([]);
    }

    shownValues() {
        return { enable_block: this.block.checked, whitelist: this.whitelist.items() };
    }

    sameAsStored(key, value) {
        return key === 'whitelist' ? sameList(value, this.stored.whitelist) : value === this.stored[key];
    }

    showValue(key, value) {
        if (key === 'whitelist' && Array.isArray(value)) this.whitelist.setItems(value);
        if (key === 'enable_block') {
            this.block.checked = value === true;
            this.showWhitelistState();
        }
    }

    defaultText(key) {
        return key === 'whitelist' ? 'an empty list, no site' : 'off';
    }
}
