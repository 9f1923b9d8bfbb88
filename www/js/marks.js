// Marks put on a section's fields and list rows where a value was refused: aria-invalid, the
// reason beside the control (and named by its aria-describedby), and a way to take them all off.
// Typing in a marked control takes its mark off, as the value is no longer the refused one.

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
        const anchor = input.closest('.control-row') || input;
        anchor.after(note);
        const describedBy = input.getAttribute('aria-describedby');
        input.setAttribute('aria-invalid', 'true');
        input.setAttribute('aria-describedby', describedBy ? `${note.id} ${describedBy}` : note.id);
        const onInput = () => this.unmark(input);
        input.addEventListener('input', onInput, { once: true });
        this.marked.set(input, { note, describedBy, onInput });
        return input;
    }

    unmark(input) {
        const mark = this.marked.get(input);
        if (!mark) return;
        mark.note.remove();
        input.removeEventListener('input', mark.onInput);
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
// leaves out empty rows) or { item } alone (matched by text). Returns the inputs marked, in row order.
// The list editor's own rows are marked here, in this one place, until it offers a call for it.
export function markListEntries(editor, entries, reason) {
    const sent = editor.inputs().filter((input) => input.value !== '');
    const chosen = new Set();
    for (const entry of entries) {
        if (Number.isInteger(entry.index) && sent[entry.index] && sent[entry.index].value === entry.item) {
            chosen.add(sent[entry.index]);
        } else {
            for (const input of sent) if (input.value === entry.item) chosen.add(input);
        }
    }
    const marked = sent.filter((input) => chosen.has(input));
    for (const input of marked) {
        const row = input.closest('li');
        const note = row.querySelector('.refused-note');
        row.classList.add('refused');
        note.textContent = reason;
        note.hidden = false;
        input.setAttribute('aria-invalid', 'true');
        input.setAttribute('aria-describedby', note.id);
    }
    return marked;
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

// Brings the first marked control into view and gives it the keyboard focus.
export function focusFirst(inputs) {
    const first = inputs.find(Boolean);
    if (!first) return false;
    first.scrollIntoView({ block: 'nearest' });
    first.focus({ preventScroll: true });
    return true;
}
