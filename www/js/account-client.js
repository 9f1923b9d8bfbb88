// The calls of the account, sessions and event log paths. They follow the rules of the API, so
// they go through ApiClient.request (which adds the CSRF token) and a 401 means the session ended.

import { SessionEnded } from './api.js';

export async function accountRequest(client, method, path, body) {
    const answer = await client.request(method, path, method === 'POST' ? (body ?? {}) : undefined);
    if (answer.status === 401) {
        client.forgetToken();
        throw new SessionEnded(answer.errorDetail);
    }
    return answer;
}

// A UTC time as the server writes it, shown in the browser's local time; the element keeps the
// UTC value in datetime and title. Text the browser cannot read as a time is shown as it is.
export function timeElement(utcText) {
    const element = document.createElement('time');
    const when = new Date(utcText);
    if (typeof utcText !== 'string' || Number.isNaN(when.getTime())) {
        element.textContent = String(utcText ?? '');
        return element;
    }
    element.dateTime = utcText;
    element.title = `${utcText.replace('T', ' ').replace('Z', '')} UTC`;
    element.textContent = when.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'medium' });
    return element;
}

export function cell(tag, ...children) {
    const element = document.createElement(tag);
    element.append(...children);
    return element;
}
