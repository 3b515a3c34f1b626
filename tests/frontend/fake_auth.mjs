// A fake of the maker's sign-in service, reached by the page through the program's pass-through
// routes (the program runs with AUTH_SERVICE_URL pointing here). It knows one account and answers
// with each error shape the interface must read: a "detail" string, a "detail" list of objects,
// a plain-text body and a bare 500. `down()` closes the port so the service is unreachable.
import http from 'node:http';

export const ACCOUNT = { id: 42, username: 'ada', email: 'ada@example.test', password: 'correct-horse' };

// Logins that answer with a given error shape, keyed by user name.
export const LOGIN_FAILURES = {
  'detail-list': {
    status: 422,
    type: 'application/json',
    body: JSON.stringify({
      detail: [
        { loc: ['body', 'username'], msg: 'Username is too short.', type: 'value_error' },
        { loc: ['body', 'password'], msg: 'Password is too weak.', type: 'value_error' },
      ],
    }),
  },
  'plain-text': { status: 502, type: 'text/plain', body: 'Bad gateway upstream' },
  'server-error': { status: 500, type: 'application/json', body: '' },
};

const b64url = (v) => Buffer.from(JSON.stringify(v)).toString('base64url');

// An unsigned token with the claims the page reads (the page never checks the signature).
export function makeToken(claims = {}) {
  const payload = { user_id: ACCOUNT.id, sub: String(ACCOUNT.id), email: ACCOUNT.email, exp: Math.floor(Date.now() / 1000) + 3600, ...claims };
  return `${b64url({ alg: 'HS256', typ: 'JWT' })}.${b64url(payload)}.c2lnbmF0dXJl`;
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      try {
        resolve(text ? JSON.parse(text) : null);
      } catch {
        resolve(text);
      }
    });
  });
}

export async function startFakeAuth() {
  const state = { requests: [], onboarded: [], loggedOut: 0, registered: new Map() };
  const send = (res, status, body, type = 'application/json') => {
    res.writeHead(status, { 'Content-Type': type });
    res.end(typeof body === 'string' ? body : JSON.stringify(body));
  };
  const bearerOk = (req) => /^Bearer [\w-]+\.[\w-]+\.[\w-]*$/.test(req.headers.authorization ?? '');

  const server = http.createServer(async (req, res) => {
    const body = await readBody(req);
    const url = new URL(req.url, 'http://fake');
    state.requests.push({ method: req.method, path: url.pathname, headers: req.headers, body });
    const route = `${req.method} ${url.pathname}`;
    if (route === 'POST /api/v1/login') {
      const failure = LOGIN_FAILURES[body?.username];
      if (failure) return send(res, failure.status, failure.body, failure.type);
      const known = body?.username === ACCOUNT.username ? ACCOUNT.password : state.registered.get(body?.username);
      if (known === undefined || known !== body?.password) return send(res, 401, { detail: 'Incorrect username or password' });
      return send(res, 200, { token: makeToken(), token_type: 'bearer' });
    }
    if (route === 'POST /register') {
      if (body?.username === ACCOUNT.username || state.registered.has(body?.username)) {
        return send(res, 400, { detail: 'Username already registered' });
      }
      state.registered.set(body?.username, body?.password);
      return send(res, 200, { access_token: makeToken({ email: body?.email_address }) });
    }
    if (route === 'POST /onboard') {
      if (!bearerOk(req)) return send(res, 401, { detail: 'Not authenticated' });
      state.onboarded.push(body);
      return send(res, 200, { ok: true });
    }
    if (route === 'POST /logout') {
      state.loggedOut += 1;
      return send(res, 200, { ok: true });
    }
    const user = url.pathname.match(/^\/api\/v1\/users\/([^/]+)$/);
    if (req.method === 'GET' && user) {
      if (!bearerOk(req)) return send(res, 401, { detail: 'Not authenticated' });
      if (user[1] !== String(ACCOUNT.id)) return send(res, 404, { detail: 'User not found' });
      return send(res, 200, { id: ACCOUNT.id, username: 'Ada Lovelace', email: ACCOUNT.email });
    }
    send(res, 404, { detail: 'Not Found' });
  });

  const listen = (port) => new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server.address().port));
  });
  const close = () => new Promise((resolve) => {
    server.closeAllConnections?.();
    server.close(() => resolve());
  });
  const port = await listen(0);
  return {
    url: `http://127.0.0.1:${port}`,
    state,
    requestsTo: (path) => state.requests.filter((r) => r.path === path),
    down: close,
    up: () => listen(port),
    stop: () => (server.listening ? close() : Promise.resolve()),
  };
}
