// A fake of the maker's live-streaming platform: the sessions and scheduled-content APIs, in
// memory. Every call needs "Authorization: Bearer <token>" with a token the fake accepts. Any call
// can be made to fail once with `failNext(method, path, status, body)`. The page reaches it through
// the browser's request routing of the platform's base address (see `routePlatform`).
import http from 'node:http';

function readRaw(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
  });
}

// The default ingest addresses: one SRT address per language (type "audio") and one for the
// picture (type "video"), on a host that does not exist.
export const defaultIngest = (session, language) =>
  `srt://ingest.test:9000?streamid=${session.id}-${language ?? 'video'}`;

// `ingest(session, language)`: the SRT address of a session's language (language null: its
// video ingest); `setIngest` replaces it (a test's local SRT listener).
export async function startFakePlatform({ tokens = [], ingest = defaultIngest } = {}) {
  const accepted = new Set(tokens);
  const sessions = new Map();
  const scheduled = new Map();
  const failures = [];
  const requests = [];
  const state = { ingest };
  let nextId = 1;

  const send = (res, status, body) => {
    if (body === undefined) {
      res.writeHead(status, { 'Content-Length': '0' });
      return res.end();
    }
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(typeof body === 'string' ? body : JSON.stringify(body));
  };

  function handle(method, path, query, headers, raw) {
    const failure = failures.findIndex((f) => f.method === method && f.path === path);
    if (failure >= 0) {
      const [f] = failures.splice(failure, 1);
      return [f.status, f.body];
    }
    const auth = headers.authorization ?? '';
    if (!auth.startsWith('Bearer ') || !accepted.has(auth.slice(7))) return [401, { detail: 'Invalid or missing token' }];
    const json = () => {
      try {
        return JSON.parse(raw.toString('utf8'));
      } catch {
        return null;
      }
    };
    let m;
    if (method === 'GET' && path === '/me/sessions') return [200, { sessions: [...sessions.values()] }];
    if (method === 'POST' && path === '/sessions') {
      const b = json();
      if (!b || typeof b.title !== 'string' || !Array.isArray(b.languages)) return [422, { detail: [{ msg: 'title and languages are required' }] }];
      const id = `s${nextId++}`;
      const session = { id, title: b.title, languages: b.languages, status: 'pending', created_at: new Date().toISOString(), thumbnail_id: b.thumbnail_id ?? null };
      sessions.set(id, session);
      return [200, { session, stream_keys: [{ language: b.languages[0] ?? '', key: `key-${id}` }] }];
    }
    if (method === 'POST' && path === '/thumbnails') {
      if (!String(headers['content-type'] ?? '').startsWith('multipart/form-data')) return [415, { detail: 'multipart form expected' }];
      return [200, { thumbnail_id: `t${nextId++}` }];
    }
    if ((m = path.match(/^\/sessions\/([^/]+)(\/[a-z-]+)?$/))) {
      const session = sessions.get(decodeURIComponent(m[1]));
      if (!session) return [404, { detail: 'Session not found' }];
      const sub = m[2] ?? '';
      if (sub === '' && method === 'GET') return [200, session];
      if (sub === '' && method === 'DELETE') {
        sessions.delete(session.id);
        return [204, undefined];
      }
      if (sub === '' && method === 'PATCH') {
        const b = json() ?? {};
        if (b.status !== undefined && !['live', 'ended'].includes(b.status)) return [422, { detail: 'bad status' }];
        if (b.status) session.status = b.status;
        if (typeof b.title === 'string') session.title = b.title;
        return [204, undefined];
      }
      if (sub === '/ingest-urls' && method === 'GET') {
        return [200, {
          ingest_urls: [
            { type: 'video', srt_url: state.ingest(session, null) },
            ...session.languages.map((language) => ({ type: 'audio', language, srt_url: state.ingest(session, language) })),
          ],
        }];
      }
      if (sub === '/playback-url' && method === 'GET') return [200, { playback_url: `https://play.test/${session.id}.m3u8` }];
      if (sub === '/thumbnail' && method === 'GET') return [200, { thumbnail_url: `https://img.test/${session.thumbnail_id ?? 'none'}.png` }];
    }
    if (method === 'GET' && path === '/me/scheduled-content') {
      // Two items a page; the cursor is the index of the next item.
      const all = [...scheduled.values()];
      const from = Number(query.get('cursor') ?? 0) || 0;
      const items = all.slice(from, from + 2);
      return [200, from + 2 < all.length ? { items, next_cursor: String(from + 2) } : { items }];
    }
    if ((m = path.match(/^\/me\/scheduled-content\/([^/]+)$/))) {
      const item = scheduled.get(decodeURIComponent(m[1]));
      if (!item) return [404, { detail: 'Scheduled content not found' }];
      if (method === 'GET') return [200, { schedule: item }];
      if (method === 'PATCH') {
        const b = json() ?? {};
        if (typeof b.title !== 'string' || typeof b.scheduled_at !== 'string') return [422, { detail: [{ msg: 'title and scheduled_at are required' }] }];
        Object.assign(item, { title: b.title, scheduled_at: b.scheduled_at });
        return [204, undefined];
      }
    }
    return [404, { detail: 'Not Found' }];
  }

  const server = http.createServer(async (req, res) => {
    const raw = await readRaw(req);
    const url = new URL(req.url, 'http://fake');
    const path = url.pathname.replace(/^\/api\/v1/, '');
    let json = null;
    try {
      json = raw.length && String(req.headers['content-type'] ?? '').startsWith('application/json') ? JSON.parse(raw.toString('utf8')) : null;
    } catch {
      json = null;
    }
    requests.push({ method: req.method, path, headers: req.headers, body: json });
    const [status, body] = handle(req.method, path, url.searchParams, req.headers, raw);
    send(res, status, body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;

  return {
    url,
    requests,
    sessions,
    scheduled,
    acceptToken: (t) => accepted.add(t),
    setIngest: (fn) => (state.ingest = fn ?? defaultIngest),
    // A platform session as if created earlier (status, creation time and languages as given).
    addSession(session) {
      const id = session.id ?? `s${nextId++}`;
      sessions.set(id, { id, title: 'Untitled', languages: [], status: 'pending', created_at: new Date().toISOString(), thumbnail_id: null, ...session });
      return id;
    },
    addScheduled(item) {
      const id = item.id ?? `c${nextId++}`;
      scheduled.set(id, { id, title: 'Untitled', status: 'scheduled', created_at: null, scheduled_at: null, ended_at: null, creator_id: null, thumbnail_id: null, thumbnail_url: null, ...item });
      return id;
    },
    failNext: (method, path, status, body) => failures.push({ method, path, status, body }),
    stop: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    }),
  };
}

// Sends the page's requests to the platform's base address on to the fake. Nothing else changes
// where the page sends its bearer token: the routing lives in the test's browser context only.
export async function routePlatform(context, platformBase, fake) {
  const base = platformBase.replace(/\/+$/, '');
  await context.route(`${base}/**`, async (route) => {
    const req = route.request();
    const rest = req.url().slice(base.length);
    if (req.method() === 'OPTIONS') {
      return route.fulfill({ status: 204, headers: corsHeaders(req) });
    }
    // A request still in flight when its page or context closes (a background poll) ends quietly.
    try {
      const resp = await route.fetch({ url: `${fake.url}/api/v1${rest}` });
      await route.fulfill({ response: resp, headers: { ...resp.headers(), ...corsHeaders(req) } });
    } catch {
      await route.abort().catch(() => undefined);
    }
  });
}

function corsHeaders(req) {
  return {
    'access-control-allow-origin': req.headers().origin ?? '*',
    'access-control-allow-headers': 'authorization, content-type',
    'access-control-allow-methods': 'GET, POST, PATCH, DELETE, OPTIONS',
  };
}
