// The dashboard home, channel and plans pages as the screenshots and accessibility checks show
// them: a session list with every status and a thumbnail that loads, one that is broken and
// none; the delete question; the scheduled-session conflict; the plans page for a Pro account.
import { makeToken } from './fake_auth.mjs';
import { PLATFORM_BASE } from './kit.mjs';

// A small picture for thumbnails (an SVG, so no binary fixture is needed).
export const THUMBNAIL_SVG = `<svg xmlns="http://www.w3.org/2000/svg" width="160" height="100" viewBox="0 0 160 100">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#0f766e"/><stop offset="1" stop-color="#f59e0b"/></linearGradient></defs>
<rect width="160" height="100" fill="url(#g)"/><circle cx="118" cy="34" r="14" fill="#fff" opacity=".8"/></svg>`;

const minutesFromNow = (m) => new Date(Date.now() + m * 60_000).toISOString();

// Sessions as the platform lists them; `scheduledIn` (minutes from now) becomes a local schedule
// entry of this installation.
export function sampleSessions() {
  return [
    { id: 'a1b2c3d4e5f6', title: 'Sunday service', languages: ['fr', 'de'], status: 'live', created_at: '2026-03-01T09:05:00Z', thumbnail_id: 'good' },
    { id: 'f00dfeedbeef', title: 'Youth conference — day 2', languages: ['yo'], status: 'pending', created_at: '2026-03-02T14:30:00Z', thumbnail_id: 'broken', scheduledIn: 24 * 60 },
    { id: '0123456789ab', title: '', languages: ['ha', 'ig'], status: 'pending', created_at: '2026-03-03T18:45:00Z', thumbnail_id: null },
    { id: 'deadbeef0000', title: 'Board meeting', languages: ['en'], status: 'ended', created_at: '2026-02-27T08:00:00Z', thumbnail_id: 'good' },
  ];
}

// The local schedule entries for sessions with `scheduledIn`.
export function scheduleEntries(sessions) {
  return Object.fromEntries(sessions.filter((s) => s.scheduledIn !== undefined).map((s) => [s.id, minutesFromNow(s.scheduledIn)]));
}

const cors = (req) => ({
  'access-control-allow-origin': req.headers().origin ?? '*',
  'access-control-allow-headers': 'authorization, content-type',
  'access-control-allow-methods': 'GET, POST, PATCH, DELETE, OPTIONS',
});

// Answers the platform's session list and thumbnails in the page itself (no fake server), and
// serves the thumbnail pictures ("broken" answers 404).
export async function routeSampleSessions(page, sessions = sampleSessions()) {
  const entries = scheduleEntries(sessions);
  await page.addInitScript((e) => localStorage.setItem('vernalux_scheduled_sessions', JSON.stringify(e)), entries);
  const listed = sessions.map(({ scheduledIn, ...s }) => s); // eslint-disable-line no-unused-vars
  await page.route(`${PLATFORM_BASE}/**`, (route) => {
    const req = route.request();
    if (req.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors(req) });
    const rest = req.url().slice(PLATFORM_BASE.length);
    let m;
    if (rest === '/me/sessions') return route.fulfill({ json: { sessions: listed }, headers: cors(req) });
    if ((m = rest.match(/^\/sessions\/([^/]+)\/thumbnail$/))) {
      const s = listed.find((x) => x.id === decodeURIComponent(m[1]));
      return route.fulfill({ json: { thumbnail_url: `https://img.test/${s?.thumbnail_id ?? 'none'}.svg` }, headers: cors(req) });
    }
    return route.fulfill({ status: 404, json: { detail: 'Not Found' }, headers: cors(req) });
  });
  await routeThumbnails(page);
}

export async function routeThumbnails(target) {
  await target.route('https://img.test/**', (route) =>
    route.request().url().endsWith('/good.svg') || route.request().url().endsWith('/good.png')
      ? route.fulfill({ status: 200, contentType: 'image/svg+xml', body: THUMBNAIL_SVG })
      : route.fulfill({ status: 404, contentType: 'text/plain', body: 'no such picture' }),
  );
}

const quiet = (page) =>
  page.addInitScript(() => {
    localStorage.setItem('vernalux_walkthrough_home_seen', 'true');
    localStorage.setItem('vernalux_walkthrough_live_seen', 'true');
  });

const sessionsShown = (page) => page.locator('tbody tr').first().waitFor();

export const HOME_PAGES = [
  {
    path: '/dashboard',
    name: 'dashboard-sessions',
    guest: true,
    before: async (page) => {
      await quiet(page);
      await routeSampleSessions(page);
    },
    after: sessionsShown,
  },
  {
    path: '/dashboard',
    name: 'dashboard-delete',
    guest: true,
    before: async (page) => {
      await quiet(page);
      await routeSampleSessions(page);
    },
    after: async (page) => {
      await sessionsShown(page);
      await page.locator('tbody tr').nth(1).locator('button').last().click();
      await page.getByRole('dialog').waitFor();
    },
  },
  {
    // A scheduled session became due a minute ago while another one is live.
    path: '/dashboard',
    name: 'dashboard-conflict',
    guest: true,
    before: async (page) => {
      await quiet(page);
      const sessions = sampleSessions();
      sessions[1].scheduledIn = -1;
      await routeSampleSessions(page, sessions);
    },
    after: async (page) => {
      await page.getByRole('dialog').waitFor();
    },
  },
  {
    path: '/dashboard/pricing',
    name: 'pricing-pro',
    guest: true,
    before: async (page) => {
      const token = makeToken({ tier: 'pro' });
      await page.addInitScript((t) => {
        document.cookie = `auth-token=${t}; path=/; max-age=3600`;
      }, token);
    },
  },
];
