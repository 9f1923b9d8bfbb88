// What the three settings sections share: reading the stored values ("get"), saving the changed
// ones ("set"), resetting one setting (a member with the value null), and telling the user in the
// section's status region what the server answered. After every stored change, and after an error
// 117, the section reads the values back, so the page shows them as stored.

import { SessionEnded } from './api.js';
import { askToConfirm } from './confirm.js';
import { FieldMarks, constraintReason, focusFirst } from './marks.js';
import { describeFailure, describeSetAnswer, REFUSED } from './outcome.js';
import { showStatus, clearStatus } from './status.js';

export class Section {
    // root: the section element; client: the ApiClient; onSessionEnded(error): called on a 401;
    // onStored(data): called with every "get" answer's data.
    // trials: the TrialPanel that sends the changes trialFor() names as trials (none: never).
    constructor({ root, client, api, version, onSessionEnded, onStored = () => {}, trials = null }) {
        this.root = root;
        this.client = client;
        this.trials = trials;
        this.api = api;
        this.version = version;
        this.onSessionEnded = onSessionEnded;
        this.onStored = onStored;
        this.form = root.querySelector('form');
        this.status = root.querySelector('.status');
        this.stored = null;
        this.busy = false;
        this.fieldMarks = new FieldMarks();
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
    // (null for a list); refusedReason(key) says why such a value is refused.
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
    }

    load() {
        return this.run(async () => {
            const failure = await this.readStored();
            if (failure) showStatus(this.status, 'error', [failure]);
            else clearStatus(this.status);
        });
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

    reset(key) {
        this.clearMarks();
        return this.send({ [key]: null }, [this.nameOf(key)]);
    }

    async send(params, names) {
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
        }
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
