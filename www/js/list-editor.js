// An editable list of texts: one labelled input a row, a "Remove" button for each, and an "Add"
// button. Rows are numbered in their labels ("Site 1", "Site 2", ...) so each has a visible name.

export class ListEditor {
    // container: an empty element; itemName: the plain word for one entry ("Site"); emptyText: what
    // an empty list says; idPrefix: unique start of the row ids; placeholder: an example entry.
    constructor(container, { itemName, emptyText, idPrefix, placeholder }) {
        this.itemName = itemName;
        this.idPrefix = idPrefix;
        this.placeholder = placeholder;
        this.rows = document.createElement('ol');
        this.rows.className = 'list-rows';
        this.empty = document.createElement('p');
        this.empty.className = 'list-empty';
        this.empty.textContent = emptyText;
        this.addButton = document.createElement('button');
        this.addButton.type = 'button';
        this.addButton.className = 'add';
        this.addButton.textContent = `Add ${itemName.toLowerCase()}`;
        this.addButton.addEventListener('click', () => this.addRow('').focus());
        container.replaceChildren(this.empty, this.rows, this.addButton);
        this.nextId = 0;
        this.refresh();
    }

    setItems(items) {
        this.rows.replaceChildren();
        for (const item of items) this.addRow(item);
        this.refresh();
    }

    // The entries as typed, in order; rows left empty are left out.
    items() {
        return this.inputs().map((input) => input.value).filter((value) => value !== '');
    }

    inputs() {
        return [...this.rows.querySelectorAll('input')];
    }

    // Marks every row whose text equals one of values; returns how many rows were marked.
    markRefused(values) {
        const refused = new Set(values.filter((value) => typeof value === 'string'));
        let marked = 0;
        for (const row of this.rows.children) {
            const input = row.querySelector('input');
            if (refused.has(input.value)) {
                row.classList.add('refused');
                input.setAttribute('aria-invalid', 'true');
                input.setAttribute('aria-describedby', `${input.id}-refused`);
                row.querySelector('.refused-note').hidden = false;
                marked += 1;
            }
        }
        return marked;
    }

    clearMarks() {
        for (const row of this.rows.children) unmark(row);
    }

    addRow(value) {
        const id = `${this.idPrefix}-${this.nextId++}`;
        const row = document.createElement('li');
        row.className = 'list-row';

        const label = document.createElement('label');
        label.htmlFor = id;
        label.id = `${id}-label`;

        const input = document.createElement('input');
        input.type = 'text';
        input.id = id;
        input.value = value;
        input.placeholder = this.placeholder;
        input.spellcheck = false;
        input.autocomplete = 'off';
        input.setAttribute('autocapitalize', 'off');
        input.addEventListener('input', () => unmark(row));

        const note = document.createElement('span');
        note.className = 'refused-note';
        note.id = `${id}-refused`;
        note.textContent = 'Refused';
        note.hidden = true;

        const remove = document.createElement('button');
        remove.type = 'button';
        remove.className = 'remove';
        remove.textContent = 'Remove';
        remove.setAttribute('aria-describedby', label.id);
        remove.addEventListener('click', () => this.removeRow(row));

        row.append(label, input, remove, note);
        this.rows.append(row);
        this.refresh();
        return input;
    }

    // Keeps the keyboard focus in the list: on the row that took the removed one's place, else the
    // row before it, else the "Add" button.
    removeRow(row) {
        const next = row.nextElementSibling || row.previousElementSibling;
        row.remove();
        this.refresh();
        (next ? next.querySelector('input') : this.addButton).focus();
    }

    refresh() {
        [...this.rows.children].forEach((row, index) => {
            row.querySelector('label').textContent = `${this.itemName} ${index + 1}`;
        });
        this.empty.hidden = this.rows.children.length > 0;
    }
}

function unmark(row) {
    const input = row.querySelector('input');
    row.classList.remove('refused');
    input.removeAttribute('aria-invalid');
    input.removeAttribute('aria-describedby');
    row.querySelector('.refused-note').hidden = true;
}
