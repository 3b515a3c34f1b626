// A scheduling page with something on it, for the screenshots and the accessibility checks: the
// live platform's replies answered in the browser (sessions, scheduled videos, thumbnails) and the
// local schedule entries that make three of the sessions "scheduled".
import { PLATFORM_BASE } from './kit.mjs';

const HOUR = 3_600_000;

// Times relative to the moment the page is set up, so that the starts stay in the future.
export function scheduleFixture(now = Date.now()) {
  const at = (h) => new Date(now + h * HOUR).toISOString();
  const sessions = [
    { id: 'sess-sunday', title: 'Sunday Service — Breakthrough Week 3', languages: ['fr', 'es', 'yo'], status: 'pending', created_at: at(-50), thumbnail_id: null },
    { id: 'sess-board', title: 'Quarterly board meeting', languages: ['de'], status: 'live', created_at: at(-30), thumbnail_id: null },
    { id: 'sess-recap', title: '', languages: [], status: 'ended', created_at: at(-200), thumbnail_id: null },
    { id: 'sess-unscheduled', title: 'Not scheduled here', languages: ['en'], status: 'pending', created_at: at(-5), thumbnail_id: null },
  ];
  const items = [
    { id: 'vid-launch', title: 'Product launch replay', status: 'scheduled', created_at: at(-24), scheduled_at: at(26), thumbnail_url: 'https://img.test/launch.svg' },
    { id: 'vid-webinar', title: 'Onboarding webinar for new volunteers and staff', status: 'cancelled', created_at: at(-72), scheduled_at: at(-2), thumbnail_url: null },
    { id: 'vid-broken', title: 'Choir rehearsal', status: 'live', created_at: at(-3), scheduled_at: at(-0.5), thumbnail_url: 'https://img.test/missing.png' },
  ];
  const local = {
    vernalux_scheduled_sessions: { 'sess-sunday': at(20), 'sess-board': at(-0.5), 'sess-recap': at(-190) },
    vernalux_scheduled_description: { 'sess-sunday': 'Morning service with live interpretation for the visiting congregation.' },
  };
  return { sessions, items, local };
}

const LAUNCH_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">' +
  '<stop offset="0" stop-color="#0f766e"/><stop offset="1" stop-color="#1d4ed8"/></linearGradient></defs>' +
  '<rect width="320" height="180" fill="url(#g)"/><circle cx="160" cy="90" r="34" fill="#ffffff" opacity="0.9"/>' +
  '<path d="M150 72v36l30-18z" fill="#0f766e"/></svg>';

// Answers the page's platform requests with the fixture and seeds the local entries before the
// page's first load (`page.route`: it wins over a context's routing to the platform fake).
export async function routeScheduleFixture(page, fixture = scheduleFixture()) {
  await page.route(`${PLATFORM_BASE}/**`, (route) => {
    const url = new URL(route.request().url());
    const p = url.pathname.replace(/^\/api\/v1/, '');
    const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': 'authorization, content-type' };
    if (route.request().method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
    if (p === '/me/sessions') return route.fulfill({ json: { sessions: fixture.sessions }, headers: cors });
    if (p === '/me/scheduled-content') return route.fulfill({ json: { items: fixture.items }, headers: cors });
    return route.fulfill({ status: 404, json: { detail: 'Not Found' }, headers: cors });
  });
  await page.route('https://img.test/**', (route) =>
    route.request().url().endsWith('/launch.svg')
      ? route.fulfill({ status: 200, contentType: 'image/svg+xml', body: LAUNCH_SVG })
      : route.fulfill({ status: 404, body: '' }),
  );
  await page.addInitScript((local) => {
    for (const [k, v] of Object.entries(local)) localStorage.setItem(k, JSON.stringify(v));
  }, fixture.local);
}

// Waits for the loaded table (or the cards, on the video tab).
export async function scheduleShown(page) {
  await page.locator('[role="tabpanel"]:not([hidden]) table, [role="tabpanel"]:not([hidden]) li').first().waitFor();
}
