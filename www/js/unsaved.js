// Changes typed but not saved. Each settings section says "Unsaved changes" beside its heading
// while what its fields show differs from what is stored, and the words go when it is saved or
// edited back to the stored values. Leaving the page with such changes makes the browser ask first.

import { LIST_EDITED } from './list-editor.js';

export const UNSAVED_TEXT = 'Unsaved changes';

// Comparing a list of 100,000 entries with the stored one takes milliseconds, so the check runs a
// moment after the last edit rather than at every keystroke.
const CHECK_DELAY_MS = 200;

// The mark of one section. section: a Section (its hasEdits(), root and form).
export class UnsavedMark {
    constructor(section, { delayMs = CHECK_DELAY_MS } = {}) {
        this.section = section;
        this.delayMs = delayMs;
        this.timer = null;
        this.unsaved = false;
        // Always in the page and only its text changes, so a screen reader says it once each time
        // the state turns, and the Save button is described by it.
        this.note = document.createElement('p');
        this.note.className = 'unsaved-mark';
        this.note.id = `${section.root.id}-unsaved`;
        this.note.setAttribute('aria-live', 'polite');
        section.root.querySelector('h2').after(this.note);
        const saveButton = section.form.querySelector('button[type="submit"]');
        if (saveButton) {
            const describedBy = saveButton.getAttribute('aria-describedby');
            saveButton.setAttribute('aria-describedby', describedBy ? `${describedBy} ${this.note.id}` : this.note.id);
        }
        for (const type of ['input', 'change', LIST_EDITED]) section.form.addEventListener(type, () => this.schedule());
    }

    schedule() {
        clearTimeout(this.timer);
        this.timer = setTimeout(() => this.update(), this.delayMs);
    }

    // Checks now, in place of a check still waiting; answers whether the section has unsaved changes.
    update() {
        clearTimeout(this.timer);
        this.timer = null;
        this.show(this.section.hasEdits());
        return this.unsaved;
    }

    show(unsaved) {
        if (unsaved === this.unsaved) return;
        this.unsaved = unsaved;
        this.note.textContent = unsaved ? UNSAVED_TEXT : '';
        this.section.root.classList.toggle('has-unsaved', unsaved);
    }
}

// The sections with unsaved changes now, each checked at once (not when its delay ends).
export function sectionsWithEdits(sections) {
    return sections.filter((section) => section.unsavedMark.update());
}

// What a dialog says before changes are lost: each section's heading and the settings changed.
export function describeEdits(sections) {
    return sections.map((section) => {
        const names = Object.keys(section.editedValues()).map((key) => section.nameOf(key));
        return `${section.heading}: ${names.join(', ')}.`;
    });
}

// Makes the browser ask before the page is left or reloaded while hasUnsaved() answers true.
export function askBeforeLeaving(target, hasUnsaved) {
    target.addEventListener('beforeunload', (event) => {
        if (!hasUnsaved()) return;
        event.preventDefault();
        event.returnValue = true; // for browsers that ask only when this is set
    });
}
