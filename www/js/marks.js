// Marks put on a section's fields and list rows where a value was refused: aria-invalid, the
// reason beside the control (and named by its aria-describedby), and a way to take them all off.
// Typing in a marked control takes its mark off, as the value is no longer the refused one.
// A list refused as a whole is marked at its fieldset: the reason under its legend, the fieldset
// focusable while marked, and typing in any of its entries takes the mark off.

export class FieldMarks {
    constructor() {
        this.marked = new Map();  // input -> { note, describedBy }
    }

    // Marks input with reason; returns input.
    mark(input, reason) {
        if (this.marked.has(input)) this.unmark(input);
        const note = document.createElement('p');
        note.className = 'field-error';
        note.id = `${input.id}-error`;
        note.textContent = reason;
        const isGroup = input.tagName === 'FIELDSET';
        const legend = isGroup ? input.querySelector(':scope > legend') : null;
        if (legend) legend.after(note);
        else (input.closest('.control-row') || input).after(note);
        // A fieldset takes the focus (out of the Tab order) only while it is marked: otherwise a
        // click on its blank space would move the focus to it.
        const madeFocusable = isGroup && !input.hasAttribute('tabindex');
        if (madeFocusable) input.tabIndex = -1;
        const describedBy = input.getAttribute('aria-describedby');
        input.setAttribute('aria-invalid', 'true');
        input.setAttribute('aria-describedby', describedBy ? `${note.id} ${describedBy}` : note.id);
        const onInput = () => this.unmark(input);
        input.addEventListener('input', onInput, { once: true });
        this.marked.set(input, { note, describedBy, onInput, madeFocusable });
        return input;
    }

    unmark(input) {
        const mark = this.marked.get(input);
        if (!mark) return;
        mark.note.remove();
        input.removeEventListener('input', mark.onInput);
        if (mark.madeFocusable) input.removeAttribute('tabindex');
        input.removeAttribute('aria-invalid');
        if (mark.describedBy) input.setAttribute('aria-describedby', mark.describedBy);
        else input.removeAttribute('aria-describedby');
        this.marked.delete(input);
    }

    clear() {
        for (const input of [...this.marked.keys()]) this.unmark(input);
    }
}

// Marks rows of a list editor: entries are { index, item } (index into the list as sent, which
// leaves out empty rows) or { item } alone (matched by text). The editor draws only the rows in
// view, so the marks are its own (markRows), wherever the rows are; answers the first marked row's
// input, brought into view, or nothing.
export function markListEntries(editor, entries, reason) {
    editor.items();  // the rows as they stand, also after an edit as text
    const sent = [];  // the position in the editor of each row that was sent
    editor.values.forEach((value, position) => {
        if (value !== '') sent.push(position);
    });
    const chosen = new Set();
    for (const entry of entries) {
        const position = Number.isInteger(entry.index) ? sent[entry.index] : undefined;
        if (position !== undefined && editor.values[position] === entry.item) {
            chosen.add(position);
        } else {
            for (const at of sent) if (editor.values[at] === entry.item) chosen.add(at);
        }
    }
    const positions = [...chosen].sort((a, b) => a - b);
    if (positions.length === 0) return [];
    editor.markRows(positions, reason);
    const first = editor.scrollToRow(positions[0]);
    return first ? [first] : [];
}

// The browser's own checks of a control, said in the page's words rather than the browser's.
export function constraintReason(input) {
    const { validity } = input;
    if (validity.valueMissing) return 'Enter a value.';
    if (input.type === 'number' && (validity.badInput || validity.rangeUnderflow || validity.rangeOverflow ||
        validity.stepMismatch)) {
        return `Enter a whole number from ${input.min} to ${input.max}.`;
    }
    return 'This value is not valid here.';
}

// Brings the first marked control into view and gives it the keyboard focus. Its reason (the
// first element that describes it) is brought into view first, so both show when they fit.
export function focusFirst(inputs) {
    const first = inputs.find(Boolean);
    if (!first) return false;
    const reasonId = (first.getAttribute('aria-describedby') || '').split(' ')[0];
    const reason = reasonId ? document.getElementById(reasonId) : null;
    if (reason) reason.scrollIntoView({ block: 'nearest' });
    first.scrollIntoView({ block: 'nearest' });
    first.focus({ preventScroll: true });
    return true;
}
