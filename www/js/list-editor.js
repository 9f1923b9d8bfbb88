// An editable list of texts of any length the API takes. The entries live in one array; only the
// rows in view (plus the focused one) exist in the page, each at a fixed height inside a spacer as
// tall as the whole list, so showing, scrolling and editing cost the same at 100 entries and at
// 100,000. A row's label ("Proxy 4,321 of 10,000") is computed when the row is drawn, never stored.
// The whole list can also be edited as text, one entry a line, and pasting several lines into a
// row makes one row of each line. The reasons of marked rows are written out whole below the list,
// each with the rows it concerns: a row keeps its fixed height, so the window stays exact.

const FALLBACK_ROW_PX = 44; // until a drawn row can be measured (the list is still hidden)
const FALLBACK_VIEW_ROWS = 12;
const EXTRA_ROWS = 6; // drawn above and below the view, so a quick scroll shows no gap
const PAGE_ROWS = 10;
const NAMED_ROWS = 3; // rows named before "and N more" in a reason's line

const count = new Intl.NumberFormat('en-US');

// Sent (bubbling) from the list's container when rows are added, removed or sorted; typing in a
// row or in the text sends the input events of its own control.
export const LIST_EDITED = 'list-edited';

export class ListEditor {
    // container: an empty element; itemName: the plain word for one entry ("Site"); emptyText: what
    // an empty list says; idPrefix: unique start of the ids; placeholder: an example entry; sort:
    // when given, a "Sort" button orders the entries with it (a list to a sorted copy).
    constructor(container, { itemName, emptyText, idPrefix, placeholder, sort = null }) {
        this.itemName = itemName;
        this.idPrefix = idPrefix;
        this.placeholder = placeholder;
        this.sorter = sort;
        this.values = [];
        this.marks = new Map(); // row index -> reason shown beside it
        this.drawn = new Map(); // row index -> its <li>, for the rows now in the page
        this.rowPx = 0;
        this.container = container;

        this.empty = element('p', 'list-empty', emptyText);
        this.view = element('div', 'list-view');
        this.spacer = element('ol', 'list-rows');
        this.spacer.setAttribute('aria-label', `${itemName} entries`);
        this.view.append(this.spacer);
        this.view.addEventListener('scroll', () => this.draw());
        this.reasons = element('ul', 'list-reasons');
        this.reasons.setAttribute('aria-label', `Why ${itemName.toLowerCase()} entries are marked`);
        this.reasons.hidden = true;
        this.reasonIds = new Map(); // reason -> id of the element that says it

        this.textLabel = element('label', 'list-text-label', `${itemName} entries as text, one a line`);
        this.textLabel.htmlFor = `${idPrefix}-text`;
        this.text = document.createElement('textarea');
        this.text.id = `${idPrefix}-text`;
        this.text.className = 'list-text';
        this.text.rows = 12;
        this.text.spellcheck = false;
        this.text.setAttribute('autocapitalize', 'off');
        this.textBox = element('div', 'list-text-box');
        this.textBox.append(this.textLabel, this.text);
        this.textBox.hidden = true;

        this.addButton = button('add', `Add ${itemName.toLowerCase()}`, () => this.insertRows(this.values.length, ['']));
        this.textButton = button('as-text', 'Edit as text', () => this.setTextMode(!this.inTextMode()));
        this.textButton.setAttribute('aria-pressed', 'false');
        const tools = element('div', 'list-tools');
        tools.append(this.addButton, this.textButton);
        if (sort) tools.append(button('sort', 'Sort', () => this.sort()));

        container.replaceChildren(this.empty, this.view, this.reasons, this.textBox, tools);
        // A new width can change the rows' height (the narrow layout puts the label above the entry).
        if (typeof ResizeObserver === 'function') new ResizeObserver(() => this.remeasure()).observe(this.view);
        this.refresh();
    }

    setItems(items) {
        this.values = items.map(String);
        this.marks.clear();
        if (this.inTextMode()) this.text.value = this.values.join('\n');
        this.redraw();
    }

    // The entries as typed, in order; entries left empty are left out.
    items() {
        if (this.inTextMode()) this.values = linesOf(this.text.value);
        return this.values.filter((value) => value !== '');
    }

    // Marks every row whose text equals one of values; returns how many rows were marked.
    markRefused(values) {
        const refused = new Set(values.filter((value) => typeof value === 'string'));
        this.items();
        const indexes = [];
        this.values.forEach((value, index) => {
            if (refused.has(value)) indexes.push(index);
        });
        this.markRows(indexes, 'Refused');
        return indexes.length;
    }

    // Marks rows as refused (aria-invalid, the reason beside the row) and brings the first into view
    // with the focus on it, wherever it is in the list. reasons: one text for all, or one per index.
    markRows(indexes, reasons = 'Refused') {
        this.setTextMode(false);
        indexes.forEach((index, i) => {
            if (index >= 0 && index < this.values.length) {
                this.marks.set(index, Array.isArray(reasons) ? reasons[i] || 'Refused' : reasons);
            }
        });
        this.redraw();
        const first = indexes.filter((index) => this.marks.has(index)).sort((a, b) => a - b)[0];
        if (first !== undefined) this.scrollToRow(first);
    }

    clearMarks() {
        this.marks.clear();
        this.redraw();
    }

    // Scrolls the row into view, draws it and puts the focus in it; answers its input.
    scrollToRow(index) {
        if (index < 0 || index >= this.values.length) return null;
        this.setTextMode(false);
        const px = this.rowHeight();
        const top = index * px;
        if (top < this.view.scrollTop || top + px > this.view.scrollTop + this.view.clientHeight) {
            this.view.scrollTop = Math.max(0, top - Math.max(0, this.view.clientHeight - px) / 2);
        }
        this.draw(index);
        const input = this.drawn.get(index).querySelector('input');
        input.focus();
        this.draw(); // the row that had the focus, kept while it had it, may go now
        return input;
    }

    inTextMode() {
        return !this.textBox.hidden;
    }

    setTextMode(on) {
        if (on === this.inTextMode()) return;
        if (on) {
            this.text.value = this.values.filter((value) => value !== '').join('\n');
        } else {
            this.values = linesOf(this.text.value);
        }
        this.textBox.hidden = !on;
        this.addButton.hidden = on;
        this.textButton.setAttribute('aria-pressed', String(on));
        this.textButton.textContent = on ? 'Edit as rows' : 'Edit as text';
        this.marks.clear();
        this.redraw();
        (on ? this.text : this.textButton).focus();
    }

    sort() {
        this.values = this.sorter(this.items());
        if (this.inTextMode()) this.text.value = this.values.join('\n');
        this.marks.clear();
        this.redraw();
        this.edited();
    }

    // Puts entries in at index and the focus on the last of them.
    insertRows(index, entries) {
        this.values.splice(index, 0, ...entries);
        this.shiftMarks(index, entries.length);
        this.redraw();
        this.scrollToRow(index + entries.length - 1);
        this.edited();
    }

    // Keeps the keyboard focus in the list: on the row that took the removed one's place, else the
    // row before it, else the "Add" button.
    removeRow(index) {
        this.values.splice(index, 1);
        this.marks.delete(index);
        this.shiftMarks(index + 1, -1);
        this.redraw();
        if (this.values.length === 0) this.addButton.focus();
        else this.scrollToRow(Math.min(index, this.values.length - 1));
        this.edited();
    }

    edited() {
        this.container.dispatchEvent(new Event(LIST_EDITED, { bubbles: true }));
    }

    shiftMarks(from, by) {
        const moved = new Map();
        for (const [index, reason] of this.marks) moved.set(index >= from ? index + by : index, reason);
        this.marks = moved;
    }

    // After a change of the entries: every drawn row is drawn anew.
    redraw() {
        const focused = this.focusedIndex();
        this.drawn.clear();
        this.spacer.replaceChildren();
        this.showReasons();
        this.refresh();
        this.draw();
        if (focused !== null && this.drawn.has(focused)) this.drawn.get(focused).querySelector('input').focus();
    }

    refresh() {
        this.empty.hidden = this.values.length > 0 || this.inTextMode();
        this.view.hidden = this.values.length === 0 || this.inTextMode();
        this.spacer.style.height = `${this.values.length * this.rowHeight()}px`;
    }

    remeasure() {
        this.rowPx = 0;
        this.rowHeight();
        this.refresh();
        this.draw();
    }

    rowHeight() {
        if (!this.rowPx) {
            const row = this.spacer.firstElementChild;
            if (row && row.offsetHeight > 0) this.rowPx = row.offsetHeight;
        }
        return this.rowPx || FALLBACK_ROW_PX;
    }

    focusedIndex() {
        const row = document.activeElement && document.activeElement.closest && document.activeElement.closest('.list-row');
        return row && this.spacer.contains(row) ? Number(row.dataset.index) : null;
    }

    // Draws the rows in view, keeps those already drawn (and the focused one, and keep), and
    // removes the rest, so a scroll touches only the rows that come and go.
    draw(keep = null) {
        if (this.inTextMode()) return;
        const measured = this.rowPx;
        const px = this.rowHeight();
        const viewRows = this.view.clientHeight > 0 ? Math.ceil(this.view.clientHeight / px) : FALLBACK_VIEW_ROWS;
        const first = Math.max(0, Math.floor(this.view.scrollTop / px) - EXTRA_ROWS);
        const last = Math.min(this.values.length - 1, first + viewRows + 2 * EXTRA_ROWS);
        const wanted = new Set();
        for (let index = first; index <= last; index += 1) wanted.add(index);
        for (const index of [this.focusedIndex(), keep]) {
            if (index !== null && index < this.values.length) wanted.add(index);
        }
        for (const [index, row] of this.drawn) {
            if (!wanted.has(index)) {
                row.remove();
                this.drawn.delete(index);
            }
        }
        // Rows stay in list order in the page, so Tab and a screen reader meet them in that order.
        let next = this.spacer.firstElementChild;
        for (const index of [...wanted].sort((a, b) => a - b)) {
            let row = this.drawn.get(index);
            if (row) {
                next = row.nextElementSibling;
            } else {
                row = this.makeRow(index);
                this.drawn.set(index, row);
                this.spacer.insertBefore(row, next);
            }
            this.label(row, index);
        }
        // The first drawn row gives the real height; the spacer and the window follow it once.
        if (!measured && this.rowHeight() !== px) {
            this.refresh();
            this.draw(keep);
        }
    }

    label(row, index) {
        const px = this.rowHeight();
        row.style.top = `${index * px}px`;
        row.setAttribute('aria-posinset', String(index + 1));
        row.setAttribute('aria-setsize', String(this.values.length));
        row.querySelector('.row-number').textContent = `${this.itemName} ${count.format(index + 1)}`;
        row.querySelector('.row-total').textContent = ` of ${count.format(this.values.length)}`;
    }

    makeRow(index) {
        const id = `${this.idPrefix}-${index}`;
        const row = element('li', 'list-row');
        row.dataset.index = String(index);
        const label = element('label', 'row-label');
        label.htmlFor = id;
        label.id = `${id}-label`;
        label.append(element('span', 'row-number'), element('span', 'visually-hidden row-total'));

        const input = document.createElement('input');
        input.type = 'text';
        input.id = id;
        input.value = this.values[index];
        input.placeholder = this.placeholder;
        input.spellcheck = false;
        input.autocomplete = 'off';
        input.setAttribute('autocapitalize', 'off');
        input.addEventListener('input', () => {
            this.values[index] = input.value;
            if (this.marks.delete(index)) {
                this.showReasons();
                this.showMark(row, index);
            }
        });
        input.addEventListener('paste', (event) => this.paste(event, input, index));
        input.addEventListener('keydown', (event) => this.key(event, input, index));

        const remove = button('remove', 'Remove', () => this.removeRow(index));
        remove.setAttribute('aria-describedby', label.id);
        row.append(label, input, remove);
        this.showMark(row, index);
        return row;
    }

    // A marked row's input is described by its reason's line below the list.
    showMark(row, index) {
        const input = row.querySelector('input');
        const reason = this.marks.get(index);
        row.classList.toggle('refused', reason !== undefined);
        if (reason === undefined) {
            input.removeAttribute('aria-invalid');
            input.removeAttribute('aria-describedby');
        } else {
            input.setAttribute('aria-invalid', 'true');
            input.setAttribute('aria-describedby', this.reasonIds.get(reason));
        }
    }

    // One line for each reason: the rows it concerns ("Proxy 3, 9 and 40 more"), then the reason
    // whole, wrapped to the width there is. Costs the marks, never the list.
    showReasons() {
        const rowsOf = new Map(); // reason -> row indexes, in list order
        for (const index of [...this.marks.keys()].sort((a, b) => a - b)) {
            const reason = this.marks.get(index);
            if (!rowsOf.has(reason)) rowsOf.set(reason, []);
            rowsOf.get(reason).push(index);
        }
        this.reasonIds.clear();
        const lines = [...rowsOf].map(([reason, indexes], n) => {
            const id = `${this.idPrefix}-reason-${n}`;
            this.reasonIds.set(reason, id);
            const named = indexes.slice(0, NAMED_ROWS).map((index) => count.format(index + 1));
            const more = indexes.length - named.length;
            const rows = `${this.itemName} ${named.join(', ')}${more > 0 ? ` and ${count.format(more)} more` : ''}`;
            const line = element('li', 'list-reason');
            const text = element('span', 'list-reason-text', reason);
            text.id = id;
            line.append(element('span', 'list-reason-rows', rows), text);
            return line;
        });
        this.reasons.replaceChildren(...lines);
        this.reasons.hidden = lines.length === 0;
        // The lines are numbered anew: the rows in the page point at theirs again.
        for (const [index, row] of this.drawn) this.showMark(row, index);
    }

    // Several lines pasted into a row become one row each: the first joins the text before the
    // caret, the last the text after it; empty lines are left out.
    paste(event, input, index) {
        const pasted = event.clipboardData ? event.clipboardData.getData('text/plain') : '';
        if (!/[\r\n]/.test(pasted)) return;
        event.preventDefault();
        const before = input.value.slice(0, input.selectionStart);
        const after = input.value.slice(input.selectionEnd);
        const lines = pasted.split(/\r\n|\r|\n/);
        lines[0] = before + lines[0];
        lines[lines.length - 1] += after;
        const entries = lines.map((line) => line.trim()).filter((line) => line !== '');
        this.values.splice(index, 1);
        this.marks.delete(index);
        this.shiftMarks(index + 1, -1);
        this.insertRows(index, entries.length > 0 ? entries : ['']);
    }

    // Enter goes to the next row (a new one after the last); arrows and Page keys move between
    // rows; Ctrl+Home and Ctrl+End go to the first and the last.
    key(event, input, index) {
        const last = this.values.length - 1;
        let target = null;
        if (event.key === 'Enter') {
            event.preventDefault();
            if (index === last) {
                if (input.value !== '') this.insertRows(last + 1, ['']);
                return;
            }
            target = index + 1;
        } else if (event.key === 'ArrowDown') target = Math.min(last, index + 1);
        else if (event.key === 'ArrowUp') target = Math.max(0, index - 1);
        else if (event.key === 'PageDown') target = Math.min(last, index + PAGE_ROWS);
        else if (event.key === 'PageUp') target = Math.max(0, index - PAGE_ROWS);
        else if (event.key === 'End' && event.ctrlKey) target = last;
        else if (event.key === 'Home' && event.ctrlKey) target = 0;
        if (target === null) return;
        event.preventDefault();
        this.scrollToRow(target);
    }
}

// The entries of a text, one a line, without the blanks around them; empty lines left out.
export function linesOf(text) {
    return text.split(/\r\n|\r|\n/).map((line) => line.trim()).filter((line) => line !== '');
}

function element(tag, className, text) {
    const node = document.createElement(tag);
    node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
}

function button(className, text, onClick) {
    const node = element('button', className, text);
    node.type = 'button';
    node.addEventListener('click', onClick);
    return node;
}
