// The section of "NIMB.Core.Security.TAV.Embed" version 1: frame blocking and the whitelist of
// sites that may frame the interface even so.

import { ListEditor } from './list-editor.js';
import { Section, sameList } from './section.js';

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
    }

    nameOf(key) {
        return key === 'whitelist' ? this.whitelistName : this.labelText(this.block);
    }

    render(data) {
        this.block.checked = data.enable_block === true;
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

    markRefused(items) {
        return this.whitelist.markRefused(items);
    }

    // For marking rows by position: see ListEditor.markRows and scrollToRow.
    get editor() {
        return this.whitelist;
    }

    clearMarks() {
        this.whitelist.clearMarks();
    }

    clear() {
        super.clear();
        this.whitelist.setItems([]);
    }
}
