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

// What the host adds beside "ok" to help the page find what it refused or left out: the refused
// parameters' names, the refused list items ({index, item}, index into the list as sent), and the
// whitelist entries the frame rule left out.
export function answerDetails(body) {
    const strings = (value) => (Array.isArray(value) ? value.filter((v) => typeof v === 'string') : []);
    const items = body && Array.isArray(body.refused_items) ? body.refused_items : [];
    return {
        refusedParams: strings(body && body.refused_params),
        refusedItems: items.filter((entry) => entry && Number.isInteger(entry.index) && typeof entry.item === 'string'),
        leftOutItems: strings(body && body.left_out_items),
    };
}

// sentNames: the plain names of the settings the request carried, for a refusal that names no item.
// Returns { tone: "ok"|"error", stored: bool, lines: [text], refusedItems: [value], refusedParams: [key],
// refusedIndexes: [{index, item}], leftOutItems: [value], webServerReason: text or null (why the web
// server refused the configuration the values make) }. No line carries an error code: the
// administrator is told what happened and what to do, in words.
export function describeSetAnswer(answer, sentNames) {
    const body = answer.body;
    const lines = [];
    const details = answerDetails(body);
    const outcome = {
        tone: 'ok', stored: false, lines, refusedItems: [], refusedParams: details.refusedParams,
        refusedIndexes: details.refusedItems, leftOutItems: details.leftOutItems, webServerReason: null,
    };

    if (body && body.ok === true && answer.status === 200) {
        outcome.stored = true;
        lines.push('Saved. The values shown are as the server stored them.');
    } else if (body && body.ok === false && body.error) {
        outcome.tone = 'error';
        const { code } = body.error;
        const detail = body.error.detail;
        if (code === REFUSED) {
            if (detail && typeof detail.httpd === 'string') {
                outcome.webServerReason = detail.httpd;
                lines.push(`Refused: the web server would not take the configuration these values make (${detail.httpd}). ` +
                    'Nothing was stored; it goes on serving with the settings shown.');
            } else if (details.refusedItems.length > 0 || (Array.isArray(detail) && detail.length > 0)) {
                if (Array.isArray(detail)) outcome.refusedItems = detail;
                const count = details.refusedItems.length || detail.length;
                lines.push(`Refused: the server did not accept ${plural(count, 'entry', 'entries')}, ` +
                    'marked in the list with the reason. Nothing was stored; correct or remove them and save again.');
            } else {
                lines.push('Refused: the server did not accept the values sent' +
                    (sentNames.length ? ` (${sentNames.join(', ')})` : '') +
                    (details.refusedParams.length ? ', marked with the reason' : '') + '. Nothing was stored.');
            }
        } else if (code === NOT_STORED) {
            lines.push('Not stored: the server could not store the change, ' +
                'and put back what it had stored of it; the values shown are as stored now.');
        } else if (answer.status === 409) {
            lines.push('Not saved: a trial change is waiting to be kept or reverted. ' +
                'Keep it or revert it first, then save again.');
        } else {
            const meaning = HTTP_MEANINGS[answer.status] || 'the server could not carry out the change';
            lines.push(`Not saved: ${meaning}.`);
        }
    } else {
        outcome.tone = 'error';
        const meaning = HTTP_MEANINGS[answer.status] || 'the server gave an answer the page cannot read';
        lines.push(`Not saved: ${meaning}.`);
    }

    if (hasCspFail(body)) {
        lines.push('The frame rule left out at least one whitelist entry that is not a valid frame source: ' +
            'such an entry stays in the list, but browsers are not told to allow it.' +
            (details.leftOutItems.length ? ` ${plural(details.leftOutItems.length, 'entry', 'entries')} left out, marked in the list.` : ''));
    }
    const reload = httpdReload(body);
    if (reload === 'reloaded') lines.push('The web server was reloaded with the new settings.');
    if (reload === 'failed') {
        outcome.tone = 'error';
        lines.push('The web server\u2019s check of the new configuration failed: it goes on serving with the previous one.');
    }
    return outcome;
}

// An exception from fetch() or from the page itself, in words: a TypeError from fetch is the
// browser's "Failed to fetch" (or its like), which means the request never reached an answer.
export function describeFailure(error) {
    if (error instanceof TypeError) {
        return 'The server could not be reached. Nothing was saved; your edits are still on the page.';
    }
    return 'The page could not complete the request. Nothing was saved; your edits are still on the page.';
}

function plural(count, word, words = `${word}s`) {
    return `${count} ${count === 1 ? word : words}`;
}
