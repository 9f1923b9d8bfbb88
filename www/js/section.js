// What the three settings sections share: reading the stored values ("get"), saving the changed
// ones ("set"), resetting one setting (a member with the value null), and telling the user in the
// section's status region what the server answered. After every stored change, and after an error
// 117, the section reads the values back, so the page shows them as stored.

import { SessionEnded } from './api.js';
import { askToConfirm } from './confirm.js';
import { FieldMarks, constraintReason, focusFirst } from './marks.js';
import { describeFailure, describeSetAnswer, REFUSED } from './outcome.js';
import { showStatus, clearStatus } from './status.js';
import { UnsavedMark } from './unsaved.js';

export class Section {
    // root: the section element; client: the ApiClient; onSessionEnded(error): called on a 401;
    // onStored(data): called with every "get" answer's data.
    // trials: the TrialPanel that sends the changes trialFor() names as trials (none: never).
    // onSaved(section, keys): called after a set stored the settings keys.
    constructor({
        root, client, api, version, onSessionEnded, onStored = () => {}, onSaved = () => {}, trials = null,
    }) {
        this.root = root;
        this.client = client;
        this.trials = trials;
        this.api = api;
        this.version = version;
        this.onSessionEnded = onSessionEnded;
        this.onStored = onStored;
        this.onSaved = onSaved;
        this.form = root.querySelector('form');
        this.status = root.querySelector('.status');
        this.stored = null;
        this.busy = false;
        this.fieldMarks = new FieldMarks();
        this.heading = root.querySelector('h2').textContent.trim();
        this.unsavedMark = new UnsavedMark(this);
        this.form.addEventListener('submit', (event) => {
            event.preventDefault();
            this.run(() => this.save());
        });
        for (const button of root.querySelectorAll('button[data-reset]')) {
            button.addEventListener('click', () => this.run(() => this.reset(button.dataset.reset)));
        }
    }

    // Subclasses: render(data) shows stored values; changes() answers { params, names } or
    // { problem }; nameOf(key) is the plain name of a setting; markRows(entries, why) marks list rows
    // ("refused" or "left-out") and answers the inputs marked; fieldFor(key) is a setting's control
    // (null for a list); refusedReason(key) says why such a value is refused; shownValues() answers
    // { key: value } as the fields show them, sameAsStored(key, value) whether value is no change,
    // showValue(key, value) puts a value into its field, and defaultText(key) names a default.
    markRows() {
        return [];
    }

    // Whether the change in params goes through a trial: one that could lock the administrator out.
    trialFor() {
        return false;
    }

    // What the change in params may do that the administrator should know before it is sent.
    warningsFor() {
        return [];
    }

    fieldFor() {
        return null;
    }

    // The settings to mark when the web server refused the configuration that params make: those
    // sent, unless a section knows better what the web server's part of the config is made of.
    webServerRefusedKeys(params) {
        return Object.keys(params);
    }

    refusedReason() {
        return 'Not accepted by the server.';
    }

    clearMarks() {
        this.fieldMarks.clear();
    }

    // The browser's own checks (min, max, required) of every control, before anything is sent.
    // Answers the controls marked.
    markConstraintFailures() {
        const failing = [...this.form.elements].filter((control) => control.willValidate && !control.checkValidity());
        return failing.map((control) => this.fieldMarks.mark(control, constraintReason(control)));
    }

    // The marks an answer calls for: the parameters and list entries refused, the entries left out.
    // A list refused with no entry named, or a configuration the web server refused, is marked at
    // the settings sent (params), so the reason is always beside something.
    markAnswer(outcome, params = {}) {
        const rows = [];
        if (outcome.refusedIndexes.length > 0) rows.push(...this.markRows(outcome.refusedIndexes, 'refused'));
        else if (outcome.refusedItems.length > 0) {
            const entries = outcome.refusedItems.filter((item) => typeof item === 'string').map((item) => ({ item }));
            rows.push(...this.markRows(entries, 'refused'));
        }
        const marked = [];
        for (const key of outcome.refusedParams) {
            const field = this.fieldFor(key);
            // A list whose refused entries are marked needs no mark of its own.
            if (field && !(rows.length > 0 && field.tagName === 'FIELDSET')) {
                marked.push(this.fieldMarks.mark(field, this.refusedReason(key)));
            }
        }
        if (outcome.webServerReason) {
            for (const key of this.webServerRefusedKeys(params)) {
                const field = this.fieldFor(key);
                if (field) {
                    marked.push(this.fieldMarks.mark(field,
                        `The web server would not take the configuration this makes: ${outcome.webServerReason.replace(/\.$/, '')}.`));
                }
            }
        }
        marked.push(...rows);
        if (outcome.leftOutItems.length > 0) {
            marked.push(...this.markRows(outcome.leftOutItems.map((item) => ({ item })), 'left-out'));
        }
        return marked;
    }

    clear() {
        this.stored = null;
        clearStatus(this.status);
        this.clearMarks();
        this.unsavedMark.update();
    }

    // Reads the stored values again (after a trial ended, for example); edits not saved yet stay.
    load() {
        return this.run(async () => {
            const edits = this.editedValues();
            const failure = await this.readStored();
            if (failure) showStatus(this.status, 'error', [failure]);
            else clearStatus(this.status);
            this.restoreEdits(edits);
        });
    }

    // The settings whose field differs from the stored value: { key: value as shown }. None while
    // the stored values are unknown.
    editedValues() {
        if (this.stored === null) return {};
        const edited = {};
        for (const [key, value] of Object.entries(this.shownValues())) {
            if (!this.sameAsStored(key, value)) edited[key] = value;
        }
        return edited;
    }

    hasEdits() {
        return Object.keys(this.editedValues()).length > 0;
    }

    // Puts edits ({ key: value }, as editedValues() answers them) into their fields.
    restoreEdits(edits) {
        const keys = Object.keys(edits);
        for (const key of keys) this.showValue(key, edits[key]);
        if (keys.length > 0) this.unsavedMark.update();
    }

    // Shows text under a setting (its row, or its list's fieldset), describing its control; answers
    // { remove() }, for the caller to take it off when it is no longer true.
    noteAtSetting(key, text) {
        const field = this.fieldFor(key);
        const setting = this.root.querySelector(`[data-key="${key}"]`) || field.closest('.setting');
        const described = field || setting;
        const note = document.createElement('p');
        note.className = 'setting-note';
        note.id = `${this.root.id}-${key}-note`;
        note.textContent = text;
        setting.append(note);
        const ids = () => (described.getAttribute('aria-describedby') || '').split(' ')
            .filter((id) => id && id !== note.id);
        described.setAttribute('aria-describedby', [...ids(), note.id].join(' '));
        return {
            remove: () => {
                note.remove();
                const rest = ids();
                if (rest.length > 0) described.setAttribute('aria-describedby', rest.join(' '));
                else described.removeAttribute('aria-describedby');
            },
        };
    }

    async save() {
        this.clearMarks();
        if (this.stored === null) {
            const failure = await this.readStored();
            if (failure) return this.showInView('error', [failure]);
        }
        const failing = this.markConstraintFailures();
        if (failing.length > 0) {
            this.showInView('error', [`Not sent: ${failing.length === 1 ? 'a value is' : 'some values are'} ` +
                'outside what the setting takes; each is marked with what it takes.']);
            focusFirst(failing);
            return undefined;
        }
        const changes = this.changes();
        if (changes.problem) return this.showInView('error', [changes.problem]);
        if (Object.keys(changes.params).length === 0) {
            return showStatus(this.status, 'ok', ['Nothing to save: the values shown are the stored ones.']);
        }
        return this.send(changes.params, changes.names);
    }

    // Asks first; then stores the setting's default and keeps the section's other edits in their
    // fields, still unsaved.
    async reset(key) {
        const others = this.editedValues();
        delete others[key];
        const lines = [`\u201c${this.nameOf(key)}\u201d goes back to its default: ${this.defaultText(key)}. ` +
            'This is stored at once.'];
        if (Object.keys(others).length > 0) {
            lines.push('Your other unsaved changes in this section stay on the page, still unsaved.');
        }
        if (!(await askToConfirm({ heading: 'Reset to default?', lines, confirmText: 'Reset' }))) return undefined;
        this.clearMarks();
        return this.send({ [key]: null }, [this.nameOf(key)], others);
    }

    // keep: edits to put back into their fields once the stored values are read again.
    async send(params, names, keep = {}) {
        const warnings = this.warningsFor(params);
        if (warnings.length > 0 &&
            !(await askToConfirm({ heading: 'Save this change?', lines: warnings, confirmText: 'Save anyway' }))) {
            this.showInView('note', ['Not saved: nothing was sent, and your edits are still on the page.']);
            return;
        }
        showStatus(this.status, 'busy', ['Saving\u2026']);
        const answer = this.trials && this.trialFor(params)
            ? await this.trials.set(this.api, this.version, params)
            : await this.client.call(this.api, this.version, 'set', params);
        const outcome = describeSetAnswer(answer, names);
        const refused = answer.body && answer.body.error && answer.body.error.code === REFUSED;
        // A refusal stored nothing, and a request the server did not take either: the edits stay
        // on the page to be corrected. Otherwise the page shows what the server now holds, and the
        // marks go on the rows as shown after that.
        if (!refused && answer.body && typeof answer.body.ok === 'boolean') {
            const failure = await this.readStored();
            if (failure) outcome.lines.push(failure);
            this.restoreEdits(keep);
        }
        if (outcome.stored) this.onSaved(this, Object.keys(params));
        const marked = this.markAnswer(outcome, params);
        this.showInView(outcome.tone, outcome.lines);
        // The first refused value takes the focus; otherwise it stays where the administrator was.
        if (outcome.tone === 'error') focusFirst(marked);
    }

    // Shows the status and scrolls just enough to bring it into view.
    showInView(tone, lines) {
        showStatus(this.status, tone, lines);
        if (typeof this.status.scrollIntoView === 'function') this.status.scrollIntoView({ block: 'nearest' });
    }

    // Reads the stored values and shows them; answers null, or a text saying why it could not.
    async readStored() {
        const answer = await this.client.call(this.api, this.version, 'get');
        const body = answer.body;
        if (answer.status !== 200 || !body || body.ok !== true || !body.data || typeof body.data !== 'object') {
            return answer.status >= 500 ? 'The stored values could not be read: the server failed while reading them.'
                : 'The stored values could not be read: the server did not answer with them.';
        }
        this.stored = body.data;
        this.render(body.data);
        this.onStored(body.data);
        this.unsavedMark.update();
        return null;
    }

    // Runs one user action at a time: while one is waiting for the server, further clicks are
    // ignored, so a second click cannot send a second request. The buttons are not disabled, as
    // that would take the keyboard focus away from the button just pressed.
    async run(action) {
        if (this.busy) return;
        this.busy = true;
        this.root.setAttribute('aria-busy', 'true');
        try {
            await action();
        } catch (error) {
            if (error instanceof SessionEnded) {
                this.onSessionEnded(error);
            } else {
                this.showInView('error', [describeFailure(error)]);
            }
        } finally {
            this.busy = false;
            this.root.removeAttribute('aria-busy');
        }
    }

    labelText(input) {
        const label = this.root.querySelector(`label[for="${input.id}"]`);
        return label ? label.textContent.trim() : input.name;
    }
}

export function sameList(a, b) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((item, i) => item === b[i]);
}
