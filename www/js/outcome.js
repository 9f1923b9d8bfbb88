// Turns the server's answer to a "set" into what the page tells the user: one line a fact, a tone
// for the section's status, and the items that the answer names as refused.

export const REFUSED = 3800;
export const NOT_STORED = 117;

const HTTP_MEANINGS = {
    400: 'the server could not read the request',
    403: 'the server refused the request: the CSRF token or the page\u2019s origin was not accepted',
    404: 'the server has no such API',
    415: 'the server refused the request\u2019s content type',
    500: 'the server failed while handling the request',
};

// The reload of the web server, as the answer reports it: "reloaded", "failed" or null (none asked).
export function httpdReload(body) {
    if (!body) return null;
    if (body.httpd_reloaded === false) return 'failed';
    if (body.restart_httpd === true || body.httpd_reloaded === true) return 'reloaded';
    return null;
}

// "has_csp_fail" rides on the data of a success and on the detail of an error 117 alike.
export function hasCspFail(body) {
    if (!body) return false;
    const carrier = body.ok ? body.data : body.error && body.error.detail;
    return Boolean(carrier && typeof carrier === 'object' && carrier.has_csp_fail === true);
}

// sentNames: the plain names of the settings the request carried, for a refusal that names no item.
// Returns { tone: "ok"|"error", stored: bool, lines: [text], refusedItems: [value] }.
export function describeSetAnswer(answer, sentNames) {
    const body = answer.body;
    const lines = [];
    const outcome = { tone: 'ok', stored: false, lines, refusedItems: [] };

    if (body && body.ok === true && answer.status === 200) {
        outcome.stored = true;
        lines.push('Saved. The values shown are as the server stored them.');
    } else if (body && body.ok === false && body.error) {
        outcome.tone = 'error';
        const { code } = body.error;
        if (code === REFUSED) {
            const detail = body.error.detail;
            if (detail && typeof detail.httpd === 'string') {
                lines.push(`Refused: the web server would not take the configuration these values make (${detail.httpd}). ` +
                    'Nothing was stored; it goes on serving with the settings shown.');
            } else if (Array.isArray(detail) && detail.length > 0) {
                outcome.refusedItems = detail;
                lines.push(`Refused (error ${REFUSED}): the server did not accept ${plural(detail.length, 'item')}, ` +
                    'marked in the list. Nothing was stored.');
            } else {
                lines.push(`Refused (error ${REFUSED}): the server did not accept the values sent` +
                    (sentNames.length ? ` (${sentNames.join(', ')})` : '') + '. Nothing was stored.');
            }
        } else if (code === NOT_STORED) {
            lines.push(`Not stored (error ${NOT_STORED}): the server could not store the change, ` +
                'and put back what it had stored of it; the values shown are as stored now.');
        } else {
            lines.push(`Error ${code}` + (typeof body.error.detail === 'string' ? `: ${body.error.detail}` : '') +
                ` (HTTP ${answer.status}).`);
        }
    } else {
        outcome.tone = 'error';
        const meaning = HTTP_MEANINGS[answer.status] || 'the server gave an answer the page cannot read';
        lines.push(`Not saved: ${meaning} (HTTP ${answer.status}).`);
    }

    if (hasCspFail(body)) {
        lines.push('The frame rule left out at least one whitelist entry that is not a valid frame source: ' +
            'such an entry stays in the list, but browsers are not told to allow it.');
    }
    const reload = httpdReload(body);
    if (reload === 'reloaded') lines.push('The web server was reloaded with the new settings.');
    if (reload === 'failed') {
        outcome.tone = 'error';
        lines.push('The web server\u2019s check of the new configuration failed: it goes on serving with the previous one.');
    }
    return outcome;
}

function plural(count, word) {
    return `${count} ${word}${count === 1 ? '' : 's'}`;
}
