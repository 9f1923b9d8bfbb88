// What the three settings sections share: reading the stored values ("get"), saving the changed
// ones ("set"), resetting one setting (a member with the value null), and telling the user in the
// section's status region what the server answered. After every stored change, and after an error
// 117, the section reads the values back, so the page shows them as stored.

import { SessionEnded } from './api.js';
import { describeSetAnswer, REFUSED } from './outcome.js';
import { showStatus, clearStatus } from './status.js';

export class Section {
    // root: the section element; client: the ApiClient; onSessionEnded(error): called on a 401;
    // onStored(data): called with every "get" answer's data.
    constructor({ root, client, api, version, onSessionEnded, onStored = () => {} }) {
        this.root = root;
        this.client = client;
        this.api = api;
        this.version = version;
        this.onSessionEnded = onSessionEnded;
        this.onStored = onStored;
        this.form = root.querySelector('form');
        this.status = root.querySelector('.status');
        this.stored = null;
        this.busy = false;
        this.form.addEventListener('submit', (event) => {
            event.preventDefault();
            this.run(() => this.save());
        });
        for (const button of root.querySelectorAll('button[data-reset]')) {
            button.addEventListener('click', () => this.run(() => this.reset(button.dataset.reset)));
        }
    }

    // Subclasses: render(data) shows stored values; changes() answers { params, names } or
    // { problem }; nameOf(key) is the plain name of a setting; markRefused(items) marks rows.
    markRefused() {
        return 0;
    }

    clearMarks() {}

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
            if (failure) return showStatus(this.status, 'error', [failure]);
        }
        const changes = this.changes();
        if (changes.problem) return showStatus(this.status, 'error', [changes.problem]);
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
        showStatus(this.status, 'busy', ['Saving\u2026']);
        const answer = await this.client.call(this.api, this.version, 'set', params);
        const outcome = describeSetAnswer(answer, names);
        const refused = answer.body && answer.body.error && answer.body.error.code === REFUSED;
        if (outcome.refusedItems.length > 0) this.markRefused(outcome.refusedItems);
        // A refusal stored nothing, and a request the server did not take either: the edits stay
        // on the page to be corrected. Otherwise the page shows what the server now holds.
        if (!refused && answer.body && typeof answer.body.ok === 'boolean') {
            const failure = await this.readStored();
            if (failure) outcome.lines.push(failure);
        }
        showStatus(this.status, outcome.tone, outcome.lines);
    }

    // Reads the stored values and shows them; answers null, or a text saying why it could not.
    async readStored() {
        const answer = await this.client.call(this.api, this.version, 'get');
        const body = answer.body;
        if (answer.status !== 200 || !body || body.ok !== true || !body.data || typeof body.data !== 'object') {
            const code = body && body.error ? `error ${body.error.code}, ` : '';
            return `The stored values could not be read (${code}HTTP ${answer.status}).`;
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
                showStatus(this.status, 'error', [`The request did not complete: ${error.message}`]);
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
