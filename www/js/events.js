// The event log, newest first, one page at a time: "Older" follows the server's next_before,
// "Newer" goes back one page and "Newest" to the first page.

import { accountRequest, cell, timeElement } from './account-client.js';
import { SessionEnded } from './api.js';
import { clearStatus, showStatus } from './status.js';

export const EVENTS_PAGE_SIZE = 25;

// The args of the host's own events in words; other events list their non-empty args.
const DETAILS = {
    '11B01010': ([from, to]) => (to === undefined ? `Now ${from} minutes.` : `From ${from} to ${to} minutes.`),
    '11B01020': ([user, address]) => `${user} now uses the address ${address}.`,
    '11B01021': ([user, address]) => `${user} logged in from ${address}.`,
    '11B01022': ([user, address, count]) => `A login as \u201c${user}\u201d from ${address} was refused` +
        (count && count !== '1' ? ` (${count} times since the last notice).` : '.'),
    '11B01023': ([user, address, reason]) => `The session of ${user} from ${address} ended` +
        (reason ? `: ${reason}.` : '.'),
    '11B01024': ([user, address, api, trial]) => `${user} from ${address} changed ${api}` +
        (trial === 'trial' ? ' as a trial.' : '.'),
    '11B01025': ([user, address, api, cause]) => `The trial change of ${api} by ${user} from ${address} was undone` +
        (cause ? ` (${cause}).` : '.'),
    '11B01026': ([user, address]) => `${user} changed the password from ${address}.`,
};

export function eventDetails(event) {
    const args = Array.isArray(event.args) ? event.args.map((arg) => String(arg)) : [];
    const key = String(event.id ?? '').replace(/^0x/i, '').toUpperCase().padStart(8, '0');
    const words = DETAILS[key];
    if (words) return words(args);
    return args.filter((arg) => arg !== '').join(', ');
}

export class EventsSection {
    constructor({ root, client, onSessionEnded }) {
        this.root = root;
        this.client = client;
        this.onSessionEnded = onSessionEnded;
        this.rows = root.querySelector('tbody');
        this.status = root.querySelector('.status');
        this.newest = root.querySelector('#events-newest');
        this.newer = root.querySelector('#events-newer');
        this.older = root.querySelector('#events-older');
        this.pageStarts = [];  // the "before" of each page up to this one; null for the newest
        this.nextBefore = null;
        this.newest.addEventListener('click', () => this.show([null]));
        this.newer.addEventListener('click', () => this.show(this.pageStarts.slice(0, -1)));
        this.older.addEventListener('click', () => this.show([...this.pageStarts, this.nextBefore]));
        this.updateButtons();
    }

    load() {
        return this.show([null]);
    }

    clear() {
        this.rows.replaceChildren();
        this.pageStarts = [];
        this.nextBefore = null;
        clearStatus(this.status);
        this.updateButtons();
    }

    updateButtons() {
        const first = this.pageStarts.length <= 1;
        this.newest.disabled = first;
        this.newer.disabled = first;
        this.older.disabled = this.nextBefore === null;
    }

    async show(pageStarts) {
        if (pageStarts.length === 0) pageStarts = [null];
        const before = pageStarts[pageStarts.length - 1];
        const query = `limit=${EVENTS_PAGE_SIZE}` + (before === null ? '' : `&before=${encodeURIComponent(before)}`);
        this.root.setAttribute('aria-busy', 'true');
        try {
            const answer = await accountRequest(this.client, 'GET', `/events?${query}`);
            const data = answer.body && answer.body.data;
            if (answer.status !== 200 || !data || !Array.isArray(data.events)) {
                showStatus(this.status, 'error', [`The event log could not be read (HTTP ${answer.status}).`]);
                return;
            }
            this.pageStarts = pageStarts;
            this.nextBefore = data.next_before ?? null;
            this.rows.replaceChildren(...data.events.map((event) => {
                const row = cell('tr', cell('td', timeElement(event.time)), cell('td', String(event.name ?? '')),
                    cell('td', eventDetails(event)));
                row.dataset.seq = String(event.seq);
                return row;
            }));
            if (data.events.length === 0) showStatus(this.status, 'ok', ['The log has no events here.']);
            else clearStatus(this.status);
        } catch (error) {
            if (error instanceof SessionEnded) this.onSessionEnded(error);
            else showStatus(this.status, 'error', [`The server could not be reached: ${error.message}`]);
        } finally {
            this.root.removeAttribute('aria-busy');
            this.updateButtons();
        }
    }
}
