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
const sectionOptions = (id) => ({ root: byId(id), client, trials, onSessionEnded: (error) => sessionEnded(error) });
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

// The account, its sessions and the event log: loaded and cleared with the sections above.
const accountView = byId('account-view');
const sessionsSection = new SessionsSection({
    ...sectionOptions('sessions'),
    onEndedOwn: () => leaveApp('You have logged out.', 'ok'),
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
    leaveApp(clock.endReason(error.detail), 'error');
}

logoutButton.addEventListener('click', async () => {
    if (!inApp) return;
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
        else login.show();
    } catch (error) {
        login.show(`The server could not be reached: ${error.message}`, 'error');
    }
}

start();
