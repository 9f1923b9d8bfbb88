// Edits not saved when the session ends are kept, so that logging in again puts them back. They
// are kept in memory while the page stays open, and in the tab's sessionStorage so that a reload
// of the tab keeps them too: never in localStorage, which outlives the tab and is shared by every
// tab. Only the settings sections' values are kept, never a password. A section's kept edits are
// forgotten when it is saved, all of them on log-out. Each kept value remembers a digest of the
// value stored at the time, so a value that another session changed meanwhile is said at its field.

export const STORAGE_KEY = 'nimb-admin.kept-edits';
const FORMAT = 1;

export const KEPT_TEXT = 'Your unsaved changes were kept; review and save them.';

export class KeptEdits {
    // storage: a Storage (the tab's sessionStorage), or null where the browser offers none.
    constructor(storage) {
        this.storage = storage;
        this.entries = new Map(); // section id -> { edits: { key: value }, bases: { key: digest } }
        this.notStoredReason = null; // why the tab's copy could not be written, or null
        this.notes = new Map(); // section id -> the "changed meanwhile" notes shown in it
        this.read();
    }

    has() {
        return this.entries.size > 0;
    }

    // Whether the kept edits would also survive a reload of the tab.
    get inTab() {
        return this.notStoredReason === null;
    }

    // Takes the unsaved edits of the sections, in place of any kept before; a section that has not
    // read its stored values (the session ended before) keeps what was kept of it.
    capture(sections) {
        this.removeNotes();
        for (const section of sections) {
            if (section.stored === null) continue;
            this.entries.delete(section.root.id);
            const edits = section.editedValues();
            const keys = Object.keys(edits);
            if (keys.length === 0) continue;
            const bases = {};
            for (const key of keys) bases[key] = digestOf(section.stored[key]);
            this.entries.set(section.root.id, { edits, bases });
        }
        this.write();
    }

    // Puts the kept edits back into the sections that have read their stored values; a value stored
    // since then by someone else is said at its field. Answers how many settings had changed so.
    restore(sections) {
        let changedMeanwhile = 0;
        for (const section of sections) {
            const entry = this.entries.get(section.root.id);
            if (!entry || section.stored === null) continue;
            section.restoreEdits(entry.edits);
            for (const key of Object.keys(entry.edits)) {
                if (digestOf(section.stored[key]) === entry.bases[key]) continue;
                this.addNote(section, key);
                changedMeanwhile += 1;
            }
        }
        return changedMeanwhile;
    }

    // After a save of the section: the notes of what was sent go; the entry goes once nothing in the
    // section is unsaved any more.
    saved(section, sentKeys) {
        const id = section.root.id;
        const notes = this.notes.get(id) || new Map();
        for (const key of sentKeys) {
            if (notes.has(key)) notes.get(key).remove();
            notes.delete(key);
        }
        if (!this.entries.has(id) || section.hasEdits()) return;
        this.entries.delete(id);
        this.write();
    }

    clear() {
        this.removeNotes();
        this.entries.clear();
        this.write();
    }

    addNote(section, key) {
        const note = section.noteAtSetting(key, `Changed meanwhile in another session: the stored value is now ` +
            `${describeValue(section.stored[key])}. Your edit is shown; saving stores it in place of that one.`);
        if (!this.notes.has(section.root.id)) this.notes.set(section.root.id, new Map());
        this.notes.get(section.root.id).set(key, note);
    }

    removeNotes() {
        for (const notes of this.notes.values()) for (const note of notes.values()) note.remove();
        this.notes.clear();
    }

    read() {
        if (!this.storage) return;
        const text = this.storage.getItem(STORAGE_KEY);
        if (text === null) return;
        let kept;
        try {
            kept = JSON.parse(text);
        } catch (error) {
            if (!(error instanceof SyntaxError)) throw error;
            this.storage.removeItem(STORAGE_KEY); // not written by this page: nothing to give back
            return;
        }
        if (!kept || kept.format !== FORMAT || !kept.sections || typeof kept.sections !== 'object') return;
        for (const [id, entry] of Object.entries(kept.sections)) {
            if (entry && typeof entry.edits === 'object' && typeof entry.bases === 'object') this.entries.set(id, entry);
        }
    }

    write() {
        this.notStoredReason = null;
        if (!this.storage) {
            this.notStoredReason = 'this browser keeps no data for the tab';
            return;
        }
        if (this.entries.size === 0) {
            this.storage.removeItem(STORAGE_KEY);
            return;
        }
        try {
            const kept = { format: FORMAT, sections: Object.fromEntries(this.entries) };
            this.storage.setItem(STORAGE_KEY, JSON.stringify(kept));
        } catch (error) {
            // Past the browser's quota (a very long list) the edits stay in memory only.
            if (error.name !== 'QuotaExceededError') throw error;
            this.storage.removeItem(STORAGE_KEY);
            this.notStoredReason = 'they are too large for the browser to keep across a reload';
        }
    }
}

// The tab's sessionStorage, or null where the browser refuses it (storage switched off).
export function tabStorage(win = globalThis) {
    try {
        return win.sessionStorage || null;
    } catch (error) {
        if (error.name === 'SecurityError') return null;
        throw error;
    }
}

// A short digest of a stored value (FNV-1a over its JSON), to tell whether it changed: a kept
// list of 100,000 entries need not be kept twice.
export function digestOf(value) {
    const text = JSON.stringify(value === undefined ? null : value);
    let hash = 0x811c9dc5;
    for (let i = 0; i < text.length; i += 1) {
        hash ^= text.charCodeAt(i);
        hash = Math.imul(hash, 0x01000193);
    }
    return `${text.length}:${(hash >>> 0).toString(16)}`;
}

// A stored value in words: on/off, a number, or a list by its length.
export function describeValue(value) {
    if (value === true) return 'on';
    if (value === false) return 'off';
    if (Array.isArray(value)) {
        if (value.length === 0) return 'an empty list';
        return value.length === 1 ? 'a list of 1 entry' : `a list of ${value.length.toLocaleString('en-US')} entries`;
    }
    return `\u201c${String(value)}\u201d`;
}

// The line above the sections after kept edits were put back, with a way to drop them.
export class KeptNotice {
    // root: an empty element; onDiscard(): puts the stored values back in every field.
    constructor(root, { onDiscard }) {
        this.root = root;
        this.text = document.createElement('p');
        this.text.setAttribute('role', 'status');
        this.discardButton = document.createElement('button');
        this.discardButton.type = 'button';
        this.discardButton.textContent = 'Discard the kept changes';
        this.discardButton.hidden = true;
        this.discardButton.addEventListener('click', () => onDiscard());
        root.replaceChildren(this.text, this.discardButton);
    }

    // changedMeanwhile: how many kept settings another session changed since.
    show(changedMeanwhile) {
        let text = KEPT_TEXT;
        if (changedMeanwhile > 0) {
            text += ` ${changedMeanwhile === 1 ? 'One setting was' : `${changedMeanwhile} settings were`} changed ` +
                'in another session meanwhile: see the note at each.';
        }
        this.root.classList.add('shown');
        this.text.textContent = text;
        this.discardButton.hidden = false;
    }

    hide() {
        this.root.classList.remove('shown');
        this.text.textContent = '';
        this.discardButton.hidden = true;
    }
}
