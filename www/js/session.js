// What the page knows of its session, to say why it ended when the server answers 401. The server
// decides; the page only explains: an answer after more idle time than the time-out is a time-out,
// one after the session's 8 hours is its lifetime, anything else an end on the server's side.

export const SESSION_LIFETIME_S = 8 * 60 * 60;

export class SessionClock {
    constructor(now = () => Date.now()) {
        this.now = now;
        this.loggedInAt = null;
        this.lastUsedAt = null;
        this.idleLimitS = null;
    }

    // loggedInHere: the page made this session itself (so it knows when it began).
    start(data, loggedInHere) {
        this.loggedInAt = loggedInHere ? this.now() : null;
        this.lastUsedAt = this.now();
        this.idleLimitS = Number.isFinite(data.idle_timeout_s) ? data.idle_timeout_s : null;
    }

    // Every answer other than a 401 means the session was used and alive at that moment.
    used() {
        this.lastUsedAt = this.now();
    }

    // The stored time-out in minutes, as the security section read it.
    setIdleMinutes(minutes) {
        if (Number.isInteger(minutes)) this.idleLimitS = minutes * 60;
    }

    // The message for the login form after the server ended the session; detail is what its 401
    // answer said, if anything.
    endReason(detail) {
        const now = this.now();
        let reason;
        if (this.idleLimitS !== null && this.lastUsedAt !== null && now - this.lastUsedAt > this.idleLimitS * 1000) {
            reason = `Your session timed out: it was not used for more than ${minutesText(this.idleLimitS)}.`;
        } else if (this.loggedInAt !== null && now - this.loggedInAt >= SESSION_LIFETIME_S * 1000) {
            reason = 'Your session reached its limit of 8 hours.';
        } else {
            reason = 'Your session was ended by the server: for example by a log-out in another window, ' +
                'a change of your network address, or a restart of the server.';
        }
        if (typeof detail === 'string' && detail !== '') reason += ` The server said: \u201c${detail}\u201d.`;
        return `${reason} Log in again to go on.`;
    }
}

function minutesText(seconds) {
    const minutes = Math.round(seconds / 60);
    return minutes === 1 ? '1 minute' : `${minutes} minutes`;
}
