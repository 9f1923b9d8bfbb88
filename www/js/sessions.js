// The list of the account's live sessions. Each other session has "End session"; ending the
// page's own session is a log-out. The list is read when the page opens and after each change.

import { accountRequest, cell, timeElement } from './account-client.js';
import { SessionEnded } from './api.js';
import { clearStatus, showStatus } from './status.js';

export class SessionsSection {
    constructor({ root, client, onSessionEnded, onEndedOwn }) {
        this.root = root;
        this.client = client;
        this.onSessionEnded = onSessionEnded;
        this.onEndedOwn = onEndedOwn;
        this.rows = root.querySelector('tbody');
        this.status = root.querySelector('.status');
        root.querySelector('#sessions-refresh').addEventListener('click', () => this.load());
    }

    clear() {
        this.rows.replaceChildren();
        clearStatus(this.status);
    }

    async load(message) {
        this.root.setAttribute('aria-busy', 'true');
        try {
            const answer = await accountRequest(this.client, 'GET', '/sessions');
            if (answer.status !== 200 || !answer.body || !Array.isArray(answer.body.data)) {
                showStatus(this.status, 'error', [`The sessions could not be read (HTTP ${answer.status}).`]);
                return;
            }
            this.rows.replaceChildren(...answer.body.data.map((session) => this.row(session)));
            if (message) showStatus(this.status, 'ok', [message]);
            else clearStatus(this.status);
        } catch (error) {
            this.fail(error);
        } finally {
            this.root.removeAttribute('aria-busy');
        }
    }

    row(session) {
        const address = cell('td', String(session.address ?? ''));
        if (session.current) {
            const mark = document.createElement('strong');
            mark.className = 'this-session';
            mark.textContent = 'this session';
            address.append(' ', mark);
        }
        const button = document.createElement('button');
        button.type = 'button';
        // Ending the page's own session is a log-out; the name says which session it ends.
        button.textContent = session.current ? 'End this session' : 'End session';
        if (!session.current) button.setAttribute('aria-label', `End session from ${session.address}, logged in ${session.logged_in_at}`);
        button.addEventListener('click', () => this.end(session, button));
        // On a phone the header row is hidden and each time cell names itself.
        const loggedIn = cell('td', timeElement(session.logged_in_at));
        loggedIn.dataset.label = 'Logged in';
        const lastUsed = cell('td', timeElement(session.last_used_at));
        lastUsed.dataset.label = 'Last used';
        return cell('tr', address, loggedIn, lastUsed, cell('td', button));
    }

    async end(session, button) {
        button.disabled = true;
        try {
            const answer = await accountRequest(this.client, 'POST', `/sessions/${encodeURIComponent(session.handle)}/end`);
            if (session.current && answer.status === 204) {
                this.onEndedOwn();
                return;
            }
            if (answer.status === 204) await this.load(`The session from ${session.address} has ended.`);
            else if (answer.status === 404) await this.load('That session had ended already.');
            else showStatus(this.status, 'error', [`The server did not end the session (HTTP ${answer.status}).`]);
        } catch (error) {
            this.fail(error);
        } finally {
            button.disabled = false;
        }
    }

    fail(error) {
        if (error instanceof SessionEnded) this.onSessionEnded(error);
        else showStatus(this.status, 'error', [`The server could not be reached: ${error.message}`]);
    }
}
