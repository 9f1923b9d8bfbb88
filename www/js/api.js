// The client of the web host: logging in and out, the session, and the calls of the three APIs.
// Once the page holds a session's CSRF token, every request carries it in TOKEN_HEADER.

export const TOKEN_HEADER = 'X-NIMB-Token';

// Thrown by every call that the server answers with 401: the session is gone.
// detail is what the server said about it, when it said anything.
export class SessionEnded extends Error {
    constructor(detail) {
        super('The session has ended.');
        this.name = 'SessionEnded';
        this.detail = detail;
    }
}

// One answer as the page sees it: the HTTP status, the headers, and the parsed JSON body
// (null when the body was empty or not JSON; bodyText keeps it as received).
export class Answer {
    constructor(status, headers, bodyText) {
        this.status = status;
        this.headers = headers;
        this.bodyText = bodyText;
        this.body = parseJsonOrNull(bodyText);
    }

    get errorDetail() {
        const error = this.body && this.body.error;
        return error && error.detail !== undefined ? error.detail : null;
    }
}

function parseJsonOrNull(text) {
    if (!text) return null;
    try {
        return JSON.parse(text);
    } catch (error) {
        if (error instanceof SyntaxError) return null;  // the caller reports the status and bodyText
        throw error;
    }
}

export function apiPath(api, version, method) {
    return `/api/${encodeURIComponent(api)}/${encodeURIComponent(String(version))}/${encodeURIComponent(method)}`;
}

export class ApiClient {
    #token = null;

    // onAnswer(status): told of every answer, so the page knows when the session was last used.
    constructor({ fetchImpl = (...args) => globalThis.fetch(...args), onAnswer = () => {} } = {}) {
        this.fetchImpl = fetchImpl;
        this.onAnswer = onAnswer;
    }

    get hasToken() {
        return this.#token !== null;
    }

    forgetToken() {
        this.#token = null;
    }

    // method: "GET" or "POST"; body: a value to send as JSON, or undefined for none.
    async request(method, path, body) {
        const headers = {};
        const init = { method, headers, credentials: 'same-origin', cache: 'no-store', redirect: 'error' };
        if (body !== undefined) {
            headers['Content-Type'] = 'application/json';
            init.body = JSON.stringify(body);
        }
        if (this.#token !== null) headers[TOKEN_HEADER] = this.#token;
        const response = await this.fetchImpl(path, init);
        const answer = new Answer(response.status, response.headers, await response.text());
        this.onAnswer(answer.status);
        return answer;
    }

    // Resolves to { ok: true, data } on success; otherwise { ok: false, reason, ... } with the reason
    // "credentials" (401), "rate" (429, with retryAfterS when the server named it) or "status".
    async login(username, password) {
        this.#token = null;
        const answer = await this.request('POST', '/login', { username, password });
        if (answer.status === 200 && answer.body && answer.body.ok && answer.body.data) {
            this.#token = answer.body.data.csrf_token || null;
            return { ok: true, data: answer.body.data };
        }
        if (answer.status === 401) return { ok: false, reason: 'credentials' };
        if (answer.status === 429) {
            return { ok: false, reason: 'rate', retryAfterS: parseRetryAfter(answer.headers.get('Retry-After')) };
        }
        return { ok: false, reason: 'status', status: answer.status };
    }

    // Ends the session on the server; resolves to true when the server confirms that no session is
    // left (204, or 401 for one that had ended already). The token is forgotten whatever the answer.
    async logout() {
        try {
            const answer = await this.request('POST', '/logout', {});
            return answer.status === 204 || answer.status === 200 || answer.status === 401;
        } finally {
            this.#token = null;
        }
    }

    // The live session's data ({username, csrf_token, idle_timeout_s, address}), or null without one.
    async session() {
        const answer = await this.request('GET', '/session');
        if (answer.status === 401) {
            this.#token = null;
            return null;
        }
        if (answer.status !== 200 || !answer.body || !answer.body.ok || !answer.body.data) {
            throw new Error(`The server answered the session check with HTTP ${answer.status}.`);
        }
        this.#token = answer.body.data.csrf_token || null;
        return answer.body.data;
    }

    // "get" goes as GET, every other method as POST with params as its JSON body.
    // A 401 throws SessionEnded; every other answer is returned for the caller to show.
    async call(api, version, method, params = {}) {
        const path = apiPath(api, version, method);
        const answer = method === 'get' ? await this.request('GET', path) : await this.request('POST', path, params);
        if (answer.status === 401) {
            this.#token = null;
            throw new SessionEnded(answer.errorDetail);
        }
        return answer;
    }
}

// Retry-After as delta-seconds or as an HTTP date; null when absent or unreadable.
export function parseRetryAfter(value, now = Date.now()) {
    if (value === null || value === undefined || value === '') return null;
    if (/^\d+$/.test(value.trim())) return Number(value.trim());
    const when = Date.parse(value);
    if (Number.isNaN(when)) return null;
    return Math.max(0, Math.ceil((when - now) / 1000));
}
