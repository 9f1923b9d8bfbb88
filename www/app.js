// The admin page: the login form, then one section for each API. No polling: the page talks to
// the server only when the user acts, so an idle session stays idle and ends; the one exception,
// bounded, is the end of a trial's countdown (js/trial.js).

import { ApiClient, SessionEnded } from './js/api.js';
import { EmbedSection } from './js/embed.js';
import { LoginView } from './js/login.js';
import { ProxySection } from './js/proxy.js';
import { SecuritySection } from './js/security.js';
import { SessionClock } from './js/session.js';
import { PasswordSection } from './js/account.js';
import { EventsSection } from './js/events.js';
import { SessionsSection } from './js/sessions.js';
import { TrialPanel } from './js/trial.js';
import { askToConfirm } from './js/confirm.js';
import { KeptEdits, KeptNotice, tabStorage } from './js/kept-edits.js';
import { askBeforeLeaving, describeEdits, sectionsWithEdits } from './js/unsaved.js';

const byId = (id) => document.getElementById(id);

const clock = new SessionClock();
const client = new ApiClient({
    onAnswer: (status) => {
        if (status !== 401) clock.used();
    },
});

const appView = byId('app-view');
const account = byId('account');
const accountLine = byId('account-line');
const logoutButton = byId('logout-button');

const login = new LoginView({ root: byId('login-view'), client, onLoggedIn: (data) => enterApp(data, true) });

const trialBar = byId('trial-bar');
const trials = new TrialPanel({
    root: byId('trial'), choice: byId('trial-seconds'), client, onSessionEnded: (error) => sessionEnded(error),
    onSettled: () => sections.forEach((section) => section.load()),
});
// Edits not saved when a session ends, kept until the admin logs in again.
const keptEdits = new KeptEdits(tabStorage());
const sectionOptions = (id) => ({
    root: byId(id), client, trials, onSessionEnded: (error) => sessionEnded(error),
    onSaved: (section, keys) => {
        keptEdits.saved(section, keys);
        if (!keptEdits.has()) keptNotice.hide();
    },
});
const sections = [
    new SecuritySection({
        ...sectionOptions('security'),
        onStored: (data) => {
            clock.setIdleMinutes(data.timeout);
            embedSection.setCspHeader(data.csp_header_option);
        },
    }),
    new EmbedSection(sectionOptions('embed')),
    new ProxySection(sectionOptions('proxy')),
];
// The warnings before a save need what another section or the session knows.
const [, embedSection, proxySection] = sections;
const settingsSections = [...sections];

const keptNoticeRoot = document.createElement('div');
keptNoticeRoot.className = 'kept-notice';
appView.before(keptNoticeRoot);
const keptNotice = new KeptNotice(keptNoticeRoot, {
    onDiscard: () => {
        for (const section of settingsSections) {
            if (section.stored !== null) section.render(section.stored);
            section.unsavedMark.update();
        }
        keptEdits.clear();
        keptNotice.hide();
        byId('page-title').focus();
    },
});

// The account, its sessions and the event log: loaded and cleared with the sections above.
const accountView = byId('account-view');
const sessionsSection = new SessionsSection({
    ...sectionOptions('sessions'),
    // Ending its own session from the list asked nothing, so unsaved edits are kept, as for any end.
    onEndedOwn: () => {
        keptEdits.capture(settingsSections);
        leaveApp(`You have logged out.${keptText()}`, 'ok');
    },
});
sections.push(
    new PasswordSection({ ...sectionOptions('password'), onChanged: () => sessionsSection.load() }),
    sessionsSection,
    new EventsSection(sectionOptions('events')),
);

let inApp = false;

async function enterApp(data, loggedInHere) {
    inApp = true;
    clock.start(data, loggedInHere);
    accountLine.textContent = `Logged in as ${data.username || 'admin'}` + (data.address ? ` from ${data.address}` : '');
    proxySection.setAdminAddress(data.address);
    account.hidden = false;
    appView.hidden = false;
    accountView.hidden = false;
    trialBar.hidden = false;
    byId('page-title').focus();
    // A pending trial is shown first: it reverts by itself unless it is kept.
    try {
        await trials.refresh();
    } catch (error) {
        if (error instanceof SessionEnded) return sessionEnded(error);
        throw error;
    }
    if (!data.address) refreshAccountLine();
    await Promise.all(sections.map((section) => section.load()));
    // Edits kept from a session that ended go back into their fields, unsaved, and are not sent.
    if (inApp && keptEdits.has()) keptNotice.show(keptEdits.restore(settingsSections));
}

// The login answer carries no address; the session check does. This is a single read at login,
// not a poll.
async function refreshAccountLine() {
    try {
        const data = await client.session();
        if (data && inApp) accountLine.textContent = `Logged in as ${data.username} from ${data.address}`;
        if (data && inApp) proxySection.setAdminAddress(data.address);
    } catch (error) {
        accountLine.textContent += ` (the session check failed: ${error.message})`;
    }
}

function leaveApp(message, tone) {
    inApp = false;
    keptNotice.hide();
    appView.hidden = true;
    accountView.hidden = true;
    trialBar.hidden = true;
    trials.hide();
    account.hidden = true;
    accountLine.textContent = '';
    client.forgetToken();
    for (const section of sections) section.clear();
    login.show(message, tone);
}

// Several sections may meet the same ended session at once; the first one leaves the app.
function sessionEnded(error) {
    if (!inApp) return;
    keptEdits.capture(settingsSections);
    leaveApp(`${clock.endReason(error.detail)}${keptText()}`, 'error');
}

// What the login form adds while edits are kept.
function keptText() {
    if (!keptEdits.has()) return '';
    if (keptEdits.inTab) return ' Your unsaved changes are kept, also if you reload this tab, and come back when you log in.';
    return ' Your unsaved changes are kept in this page until you log in, but not across a reload: ' +
        `${keptEdits.notStoredReason}.`;
}

// A log-out with unsaved changes asks first; going on drops them.
async function confirmLogout() {
    const unsaved = sectionsWithEdits(settingsSections);
    if (unsaved.length === 0) return true;
    return askToConfirm({
        heading: 'Log out with unsaved changes?',
        lines: [...describeEdits(unsaved), 'Logging out discards these changes.'],
        confirmText: 'Log out and discard',
    });
}

askBeforeLeaving(window, () => (inApp ? sectionsWithEdits(settingsSections).length > 0 : keptEdits.has()));

logoutButton.addEventListener('click', async () => {
    if (!inApp) return;
    if (!(await confirmLogout())) return;
    keptEdits.clear();
    try {
        if (await client.logout()) leaveApp('You have logged out.', 'ok');
        else leaveApp('You were logged out on this page, but the server did not confirm the end of the session.', 'error');
    } catch (error) {
        leaveApp(`You were logged out on this page, but the server could not be told: ${error.message}`, 'error');
    }
});

async function start() {
    if (window.top !== window.self) byId('framed-note').hidden = false;
    try {
        const data = await client.session();
        if (data) await enterApp(data, false);
        else login.show(keptEdits.has() ? `You are logged out.${keptText()}` : undefined);
    } catch (error) {
        login.show(`The server could not be reached: ${error.message}`, 'error');
    }
}

start();
