// Trial changes: a risky "set" is sent as a trial (set?trial=S), which the server reverts by itself
// after S seconds unless it is kept. The panel shows the pending trial with its countdown, "Keep
// these settings" and "Revert now". The countdown is kept on the page's clock and sends nothing:
// only the administrator's buttons, and the end of the time to reload what is stored, talk to the server.

import { SessionEnded, apiPath } from './api.js';
import { describeFailure } from './outcome.js';

export const TRIAL_CHOICES_S = [15, 60, 300];
export const DEFAULT_TRIAL_S = 60;
const REVERT_CHECKS = 10;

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
        this.trial = { id, deadline: Date.now() + revertInS * 1000 };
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
        const left = Math.max(0, Math.ceil((this.trial.deadline - Date.now()) / 1000));
        if (left > 0) {
            this.say(`The new settings are on trial: they are put back in ${left} s unless you keep them. ` +
                'Check that the interface still works for you, then keep them.');
            return;
        }
        clearInterval(this.timer);
        this.say('The trial time is over: the server is putting back the previous settings\u2026');
        this.awaitRevert(this.trial.id, REVERT_CHECKS);
    }

    // The server reverts at its own deadline, a moment after the page's: the page asks once a second,
    // a few times at most, until the trial is gone, and then reads what is stored.
    awaitRevert(id, checksLeft) {
        this.timer = setTimeout(async () => {
            if (!this.trial || this.trial.id !== id) return;
            try {
                const answer = await this.client.request('GET', '/trial');
                if (answer.status === 401) throw new SessionEnded(answer.errorDetail);
                const data = answer.body && answer.body.ok ? answer.body.data : null;
                if (data && data.id === id && checksLeft > 1) return this.awaitRevert(id, checksLeft - 1);
                this.settle('The trial time is over: the server put back the previous settings.');
            } catch (error) {
                if (error instanceof SessionEnded) this.onSessionEnded(error);
                else this.say(describeFailure(error));
            }
            return undefined;
        }, 1000);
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
