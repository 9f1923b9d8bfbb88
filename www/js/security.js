// The section of "NIMB.Core.Security.TAV" version 4: the session time-out and five switches.

import { Section } from './section.js';
import { securityWarnings } from './warnings.js';

export const SECURITY_API = 'NIMB.Core.Security.TAV';
export const SECURITY_VERSION = 4;
const SWITCHES = ['skip_ip_checking', 'enable_csrf_protection', 'restart_clean_session', 'csp_header_option',
    'notify_ip_change'];

export class SecuritySection extends Section {
    constructor(options) {
        super({ ...options, api: SECURITY_API, version: SECURITY_VERSION });
        this.timeout = this.form.elements.namedItem('timeout');
    }

    nameOf(key) {
        return this.labelText(this.form.elements.namedItem(key));
    }

    trialFor(params) {
        return params.skip_ip_checking === false;
    }

    warningsFor(params) {
        return securityWarnings(params, this.stored || {});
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
}
