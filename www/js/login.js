// The login form. On success it hands the session's data to onLoggedIn; otherwise it says why in
// its status region and keeps the focus in the form.

import { showStatus, clearStatus } from './status.js';

export class LoginView {
    constructor({ root, client, onLoggedIn }) {
        this.root = root;
        this.client = client;
        this.onLoggedIn = onLoggedIn;
        this.form = root.querySelector('form');
        this.status = root.querySelector('.status');
        this.username = this.form.elements.namedItem('username');
        this.password = this.form.elements.namedItem('password');
        this.pending = false;
        this.form.addEventListener('submit', (event) => {
            event.preventDefault();
            this.submit();
        });
    }

    // message: why the form is shown (a session that ended, a log-out), or nothing.
    show(message, tone = 'ok') {
        this.root.hidden = false;
        this.password.value = '';
        if (message) showStatus(this.status, tone, [message]);
        else clearStatus(this.status);
        (this.username.value === '' ? this.username : this.password).focus();
    }

    hide() {
        this.root.hidden = true;
        this.password.value = '';
        clearStatus(this.status);
    }

    async submit() {
        if (this.pending) return;
        if (this.password.value === '') {
            showStatus(this.status, 'error', ['Enter the password.']);
            this.password.focus();
            return;
        }
        this.pending = true;
        showStatus(this.status, 'busy', ['Logging in\u2026']);
        try {
            const result = await this.client.login(this.username.value, this.password.value);
            if (result.ok) {
                this.hide();
                await this.onLoggedIn(result.data);
                return;
            }
            showStatus(this.status, 'error', [failureText(result)]);
            this.password.select();
            this.password.focus();
        } catch (error) {
            showStatus(this.status, 'error', [`The server could not be reached: ${error.message}`]);
        } finally {
            this.pending = false;
        }
    }
}

function failureText(result) {
    if (result.reason === 'credentials') return 'Wrong user name or password.';
    if (result.reason === 'rate') {
        const wait = result.retryAfterS === null ? 'a few minutes' : `${result.retryAfterS} seconds`;
        return `Too many failed logins from your address. Try again in ${wait}.`;
    }
    return `The server refused the login (HTTP ${result.status}).`;
}
