// The form that changes the account's password. The browser checks each field (required, 8 to
// 256 characters) and that both new ones agree; the server's reason for a refusal is shown at
// the field it concerns.

import { accountRequest } from './account-client.js';
import { SessionEnded, parseRetryAfter } from './api.js';
import { clearStatus, showStatus } from './status.js';

export class PasswordSection {
    constructor({ root, client, onSessionEnded, onChanged = () => {} }) {
        this.root = root;
        this.client = client;
        this.onSessionEnded = onSessionEnded;
        this.onChanged = onChanged;
        this.form = root.querySelector('form');
        this.status = root.querySelector('.status');
        this.current = this.form.elements.namedItem('current');
        this.next = this.form.elements.namedItem('next');
        this.again = this.form.elements.namedItem('again');
        this.pending = false;
        this.again.addEventListener('input', () => this.checkAgreement());
        this.next.addEventListener('input', () => this.checkAgreement());
        for (const input of [this.current, this.next, this.again]) {
            input.addEventListener('input', () => this.clearFieldError(input));
        }
        this.form.addEventListener('submit', (event) => {
            event.preventDefault();
            this.submit();
        });
    }

    load() {}

    clear() {
        this.form.reset();
        for (const input of [this.current, this.next, this.again]) this.clearFieldError(input);
        clearStatus(this.status);
    }

    checkAgreement() {
        const differs = this.again.value !== '' && this.again.value !== this.next.value;
        this.again.setCustomValidity(differs ? 'The two new passwords differ.' : '');
    }

    fieldError(input) {
        return this.root.querySelector(`#${input.id}-error`);
    }

    showFieldError(input, text) {
        this.fieldError(input).textContent = text;
        input.setAttribute('aria-invalid', 'true');
        input.focus();
    }

    clearFieldError(input) {
        this.fieldError(input).textContent = '';
        input.removeAttribute('aria-invalid');
    }

    async submit() {
        if (this.pending) return;
        this.checkAgreement();
        if (!this.form.reportValidity()) return;
        this.pending = true;
        this.root.setAttribute('aria-busy', 'true');
        showStatus(this.status, 'busy', ['Changing the password\u2026']);
        try {
            const answer = await accountRequest(this.client, 'POST', '/account/password',
                { current_password: this.current.value, new_password: this.next.value });
            this.show(answer);
        } catch (error) {
            if (error instanceof SessionEnded) this.onSessionEnded(error);
            else showStatus(this.status, 'error', [`The server could not be reached: ${error.message}`]);
        } finally {
            this.pending = false;
            this.root.removeAttribute('aria-busy');
        }
    }

    show(answer) {
        if (answer.status === 204) {
            this.form.reset();
            showStatus(this.status, 'ok', ['The password is changed. Every other session of this account has ended.']);
            this.onChanged();
            return;
        }
        if (answer.status === 403) {
            showStatus(this.status, 'error', ['The current password is wrong. Nothing was changed.']);
            this.showFieldError(this.current, 'This is not the current password.');
            this.current.select();
            return;
        }
        if (answer.status === 429) {
            const seconds = parseRetryAfter(answer.headers.get('Retry-After'));
            const wait = seconds === null ? 'a few minutes' : `${seconds} seconds`;
            showStatus(this.status, 'error', [`Too many wrong passwords from your address. Wait ${wait} and try again.`]);
            return;
        }
        if (answer.status === 400) {
            const reason = answer.errorDetail || 'the server refused it';
            showStatus(this.status, 'error', ['The new password was refused. Nothing was changed.']);
            this.showFieldError(this.next, `Refused: ${reason}.`);
            return;
        }
        showStatus(this.status, 'error', [`The server did not change the password (HTTP ${answer.status}).`]);
    }
}
