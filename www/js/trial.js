// Trial changes: a risky "set" is sent as a trial (set?trial=S), which the server reverts by itself
// after S seconds unless it is kept. The panel shows the pending trial with its countdown, "Keep
// these settings" and "Revert now". The countdown runs on the page's steady clock (a step of the
// computer's wall clock does not move it) and sends nothing: only the administrator's buttons, and
// the end of the time, talk to the server. At the end the page asks GET /trial; while the server
// still holds the trial, its answer says how long it has left, and the page asks again only then.

import { SessionEnded, apiPath } from './api.js';
import { describeFailure } from './outcome.js';

export const TRIAL_CHOICES_S = [15, 60, 300];
export const DEFAULT_TRIAL_S = 60;
// Asks of GET /trial after the countdown's end, at most: the server reverts within a second of
// its deadline, which is a moment before the page's (it counts from before its answer was sent).
const REVERT_CHECKS = 5;
// The server looks for a due trial once a second: a trial due now is gone a second later.
const SERVER_CHECK_MS = 1000;

export class TrialPanel {
    // root: the panel element; choice: the <select> of durations; onSettled(): called when a trial
    // put the previous settings back (reverted, timed out), so the sections read what is stored.
    constructor({ root, choice, client, onSessionEnded, onSettled }) {
        this.root = root;
        this.choice = choice;
        this.client = client;
        this.onSessionEnded = onSessionEnded;
        this.onSettled = onSettled;
        this.text = root.querySelector('.trial-text');
        this.keepButton = root.querySelector('[data-trial="keep"]');
        this.revertButton = root.querySelector('[data-trial="revert"]');
        this.trial = null;
        this.timer = null;
        this.returnFocus = null;
        this.keepButton.addEventListener('click', () => this.finish('keep'));
        this.revertButton.addEventListener('click', () => this.finish('revert'));
    }

    get seconds() {
        const chosen = Number(this.choice.value);
        return TRIAL_CHOICES_S.includes(chosen) ? chosen : DEFAULT_TRIAL_S;
    }

    // Sends a "set" as a trial; answers the Answer as ApiClient.call would, and shows the trial the
    // server started.
    async set(api, version, params) {
        const answer = await this.client.request('POST', `${apiPath(api, version, 'set')}?trial=${this.seconds}`, params);
        if (answer.status === 401) {
            this.client.forgetToken();
            throw new SessionEnded(answer.errorDetail);
        }
        if (answer.body && answer.body.trial && typeof answer.body.trial.id === 'string') this.show(answer.body.trial);
        return answer;
    }

    // Reads the pending trial (after a login it is shown before anything else).
    async refresh() {
        const answer = await this.client.request('GET', '/trial');
        if (answer.status === 401) throw new SessionEnded(answer.errorDetail);
        const data = answer.body && answer.body.ok ? answer.body.data : null;
        if (data && typeof data.id === 'string') this.show(data);
        else this.hide();
    }

    show({ id, revert_in_s: revertInS }) {
        this.trial = { id, deadline: performance.now() + revertInS * 1000, checksLeft: REVERT_CHECKS };
        // Where the administrator was when the trial began: the focus goes back there once the
        // panel's buttons are gone.
        this.returnFocus = this.root.contains(document.activeElement) ? null : document.activeElement;
        this.root.hidden = false;
        this.root.dataset.state = 'pending';
        this.keepButton.hidden = false;
        this.revertButton.hidden = false;
        clearInterval(this.timer);
        this.timer = setInterval(() => this.tick(), 1000);
        this.tick();
        this.root.scrollIntoView({ block: 'nearest' });
    }

    tick() {
        if (!this.trial) return;
        const left = Math.max(0, Math.ceil((this.trial.deadline - performance.now()) / 1000));
        if (left > 0) {
            this.say(`The new settings are on trial: they are put back in ${left} s unless you keep them. ` +
                'Check that the interface still works for you, then keep them.');
            return;
        }
        clearInterval(this.timer);
        this.say('The trial time is over: the server is putting back the previous settings\u2026');
        this.askServer(this.trial.id);
    }

    // Asks the server whether the trial has ended. While it still holds the trial, the page takes
    // the server's own count of the seconds left: a trial due now is asked about again a second
    // later, one with time left goes back to its countdown. The page never says a trial is over
    // that the server still holds.
    async askServer(id) {
        if (!this.trial || this.trial.id !== id) return;
        if (this.trial.checksLeft <= 0) {
            this.say('The trial time is over, but the server has not put back the previous settings yet. ' +
                'Keep them or revert them now, or reload the page to see what is stored.');
            return;
        }
        this.trial.checksLeft -= 1;
        try {
            const answer = await this.client.request('GET', '/trial');
            if (answer.status === 401) throw new SessionEnded(answer.errorDetail);
            if (!this.trial || this.trial.id !== id) return;
            const data = answer.body && answer.body.ok ? answer.body.data : undefined;
            if (data === undefined) {
                this.say('The trial time is over, but the server\u2019s answer about it could not be read. ' +
                    'Reload the page to see what is stored.');
            } else if (data === null || data.id !== id) {
                this.settle('The trial time is over: the server put back the previous settings.');
            } else if (data.revert_in_s > 0) {
                this.trial.deadline = performance.now() + data.revert_in_s * 1000;
                this.timer = setInterval(() => this.tick(), 1000);
                this.tick();
            } else {
                this.timer = setTimeout(() => this.askServer(id), SERVER_CHECK_MS);
            }
        } catch (error) {
            if (error instanceof SessionEnded) this.onSessionEnded(error);
            else this.say(describeFailure(error));
        }
    }

    async finish(action) {
        if (!this.trial) return;
        try {
            const answer = await this.client.request('POST', `/trial/${encodeURIComponent(this.trial.id)}/${action}`, {});
            if (answer.status === 401) throw new SessionEnded(answer.errorDetail);
            if (answer.status === 204) {
                // Kept settings are the ones shown already; reverted ones are read again.
                if (action === 'keep') this.settle('The new settings are kept.', false);
                else this.settle('The previous settings are back.');
            } else if (answer.status === 404) {
                this.settle('The trial had already ended: the values shown are as stored now.');
            } else {
                this.say('The server did not take the answer to the trial. Try again.');
            }
        } catch (error) {
            if (error instanceof SessionEnded) this.onSessionEnded(error);
            else this.say(describeFailure(error));
        }
    }

    settle(text, reload = true) {
        clearInterval(this.timer);
        clearTimeout(this.timer);
        this.trial = null;
        this.root.dataset.state = 'settled';
        const hadFocus = this.root.contains(document.activeElement);
        this.keepButton.hidden = true;
        this.revertButton.hidden = true;
        if (hadFocus && this.returnFocus && this.returnFocus.isConnected) this.returnFocus.focus();
        this.say(text);
        if (reload) this.onSettled();
    }

    say(text) {
        this.text.textContent = text;
    }

    hide() {
        clearInterval(this.timer);
        clearTimeout(this.timer);
        this.trial = null;
        this.root.hidden = true;
        this.text.textContent = '';
    }
}
