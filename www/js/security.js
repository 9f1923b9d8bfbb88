// The section of "NIMB.Core.Security.TAV" version 4: the session time-out and five switches.

import { Section } from './section.js';
import { securityWarnings } from './warnings.js';

export const SECURITY_API = 'NIMB.Core.Security.TAV';
export const SECURITY_VERSION = 4;
const SWITCHES = ['skip_ip_checking', 'enable_csrf_protection', 'restart_clean_session', 'csp_header_option',
    'notify_ip_change'];
// What "Reset to default" stores for each switch (the API's value for null).
const SWITCH_DEFAULTS = {
    skip_ip_checking: false, enable_csrf_protection: false, restart_clean_session: true, csp_header_option: true,
    notify_ip_change: false,
};

export class SecuritySection extends Section {
    constructor(options) {
        super({ ...options, api: SECURITY_API, version: SECURITY_VERSION });
        this.timeout = this.form.elements.namedItem('timeout');
    }

    nameOf(key) {
        return this.labelText(this.form.elements.namedItem(key));
    }

    // What a set of params would store: a switch sent as null (its default) as the default it
    // stands for, so that a reset is warned about and tried as the same change made by hand.
    asStored(params) {
        const values = { ...params };
        for (const key of SWITCHES) {
            if (values[key] === null) values[key] = SWITCH_DEFAULTS[key];
        }
        return values;
    }

    trialFor(params) {
        return this.asStored(params).skip_ip_checking === false && (this.stored || {}).skip_ip_checking !== false;
    }

    warningsFor(params) {
        return securityWarnings(this.asStored(params), this.stored || {});
    }

    fieldFor(key) {
        return this.form.elements.namedItem(key);
    }

    refusedReason(key) {
        return key === 'timeout' ? 'Not accepted: enter a whole number of minutes from 1 to 65535.'
            : 'Not accepted by the server.';
    }

    render(data) {
        this.timeout.value = Number.isInteger(data.timeout) ? String(data.timeout) : '';
        for (const key of SWITCHES) {
            const box = this.form.elements.namedItem(key);
            box.checked = data[key] === true;
        }
    }

    changes() {
        const params = {};
        const names = [];
        const text = this.timeout.value.trim();
        if (text === '' || this.timeout.validity.badInput) {
            return { problem: `${this.nameOf('timeout')}: enter a whole number of minutes. Nothing was sent.` };
        }
        const minutes = Number(text);
        if (minutes !== this.stored.timeout) {
            params.timeout = minutes;
            names.push(this.nameOf('timeout'));
        }
        for (const key of SWITCHES) {
            const checked = this.form.elements.namedItem(key).checked;
            if (checked !== this.stored[key]) {
                params[key] = checked;
                names.push(this.nameOf(key));
            }
        }
        return { params, names };
    }

    // The time-out as a number of minutes when it reads as one, else as the text typed.
    shownValues() {
        const text = this.timeout.value.trim();
        const minutes = Number(text);
        const shown = { timeout: text !== '' && Number.isInteger(minutes) ? minutes : text };
        for (const key of SWITCHES) shown[key] = this.form.elements.namedItem(key).checked;
        return shown;
    }

    sameAsStored(key, value) {
        return value === this.stored[key];
    }

    showValue(key, value) {
        if (key === 'timeout') this.timeout.value = String(value);
        else if (SWITCHES.includes(key)) this.form.elements.namedItem(key).checked = value === true;
    }

    defaultText(key) {
        return SWITCH_DEFAULTS[key] ? 'on' : 'off';
    }
}
