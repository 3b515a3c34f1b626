// The dashboard home, the due-session watcher, channel set-up and plans in a real browser
// (Debian's chromium, headless) against the real program, with the fake sign-in service behind
// the program and the fake live platform behind the browser's routing of the platform's address.
//   node tests/frontend/home_test.mjs <path to the vernalux binary> [name filter]
import assert from 'node:assert/strict';
import { makeToken } from './fake_auth.mjs';
import { routePlatform } from './fake_platform.mjs';
import { HOME_PAGES, THUMBNAIL_SVG, routeThumbnails } from './home_pages.mjs';
import { runAndStop, startBrowserStack } from './browser_stack.mjs';
import { PLATFORM_BASE, axeProblems, openContext, skipUnlessReady } from './kit.mjs';
import { PAGES } from './pages.mjs';

const binary = process.argv[2];
skipUnlessReady(binary);

const TOKEN = makeToken();
const { auth, platform, program, browser } = await startBrowserStack(binary, { platform: { tokens: [TOKEN] } });

const EXPECT_MS = 30_000; // generous: the machine may be loaded
const BASE = program.url;
const MIN = 60_000;

// A fresh browser profile, signed in with `token` (the guard finds it in the cookie) unless
// `guest`, with the platform routed to the fake and thumbnails served from img.test. `schedule`:
// local scheduled starts by session id; `platformDown`: every platform request fails.
async function withPage({ token = TOKEN, guest = false, lang = null, schedule = null, platformDown = false, viewport } = {}, fn) {
  const { context, page, errors } = await openContext(browser, {
    guest,
    lang,
    viewport,
    timeoutMs: EXPECT_MS,
    route: async (c) => {
      if (platformDown) await c.route(`${PLATFORM_BASE}/**`, (route) => route.abort('connectionrefused'));
      else await routePlatform(c, PLATFORM_BASE, platform);
      await routeThumbnails(c);
      // Nothing here tests a start: the live page's automatic start gets a plain refusal.
      await c.route('**/api/translation/start', (route) => route.fulfill({ json: { status: 'error', message: 'not started in this test' } }));
    },
  });
  try {
    if (!guest && token) await context.addCookies([{ name: 'auth-token', value: token, url: BASE }]);
    if (schedule) await context.addInitScript((e) => localStorage.setItem('vernalux_scheduled_sessions', JSON.stringify(e)), schedule);
    await fn(page, context);
    assert.deepEqual(errors, [], 'uncaught errors in the page');
  } finally {
    // Requests still being routed (the watcher's poll, the live page's calls) end quietly.
    await page.unrouteAll({ behavior: 'ignoreErrors' });
    await context.unrouteAll({ behavior: 'ignoreErrors' });
    await context.close();
    await fetch(`${BASE}/api/save-auth-token`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"token":""}' });
  }
}

// The platform's sessions for one test, in this order.
function seed(...sessions) {
  platform.sessions.clear();
  for (const s of sessions) platform.sessions.set(s.id, { languages: [], created_at: '2026-03-01T09:05:00Z', thumbnail_id: null, ...s });
}
// Text without the direction isolates the page puts around user texts.
const plain = (text) => text.replace(/[\u2068\u2069]/g, '');
const iso = (ms) => new Date(ms).toISOString();
const waitPath = (page, p) => page.waitForURL((u) => u.pathname === p, { timeout: EXPECT_MS });
const rows = (page) => page.locator('tbody tr');
const listCalls = () => platform.requests.filter((r) => r.method === 'GET' && r.path === '/me/sessions').length;
async function until(check, what) {
  const end = Date.now() + EXPECT_MS;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test('home: sessions in received order with thumbnails (one broken, one missing), languages, badges, created time and actions; a row opens its live page', () =>
  withPage({ schedule: { s2: iso(Date.now() + 24 * 60 * MIN) } }, async (page) => {
    seed(
      { id: 's1-live-session', title: 'Sunday service', languages: ['fr', 'de'], status: 'live', thumbnail_id: 'good' },
      { id: 's2', title: 'Youth day', languages: ['yo'], status: 'pending', thumbnail_id: 'broken' },
      { id: 's3-untitled', title: '', languages: ['ha'], status: 'pending' },
      { id: 's4-ended', title: 'Board meeting', languages: ['en'], status: 'ended', thumbnail_id: 'good' },
    );
    const brokenAnswered = page.waitForResponse((r) => r.url() === 'https://img.test/broken.png');
    await page.goto(`${BASE}/dashboard`);
    await page.getByRole('heading', { name: 'Sessions' }).waitFor();
    const table = await rows(page).evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.innerText.replace(/\s+/g, ' ').trim())));
    assert.deepEqual(
      table.map((cells) => cells.slice(0, 3).concat(cells[4])),
      [
        ['Sunday service s1-live-…', 'FR DE', 'Live', 'Rejoin'],
        ['Youth day s2…', 'YO', 'Scheduled', 'Go Live'],
        ['Untitled s3-untit…', 'HA', 'Pending', 'Go Live'],
        ['Board meeting s4-ended…', 'EN', 'Ended', ''],
      ],
    );
    assert.match(table[0][3], /Mar 1, 2026/);
    // Pictures: loaded for the first and last rows; a placeholder for the broken and the missing one.
    await brokenAnswered;
    const thumbState = () => rows(page).evaluateAll((trs) => trs.map((tr) => {
      const img = tr.querySelector('img[data-thumb]');
      return img ? (img.complete && img.naturalWidth > 0 ? 'image' : 'loading') : tr.querySelector('[data-thumb]')?.dataset.thumb;
    }));
    await until(async () => (await thumbState()).join() === 'image,placeholder,placeholder,image', 'the thumbnails to settle');
    assert.equal(platform.requests.filter((r) => r.path.endsWith('/thumbnail')).length, 3, 'no thumbnail asked for a session without one');

    await rows(page).nth(3).click(); // ended: stays
    assert.equal(new URL(page.url()).pathname, '/dashboard');
    await rows(page).nth(0).getByText('Sunday service').click();
    await page.waitForURL((u) => u.pathname === '/dashboard/liveSession' && u.searchParams.get('sessionId') === 's1-live-session');
  }));

test('Go Live opens the live page in stream mode with the session\'s languages', () =>
  withPage({}, async (page) => {
    seed({ id: 'golive1', title: 'Evening prayer', languages: ['fr', 'de'], status: 'pending' });
    await page.goto(`${BASE}/dashboard`);
    await page.getByRole('button', { name: 'Go Live' }).click();
    await page.waitForURL((u) => u.pathname === '/dashboard/liveSession' && u.searchParams.get('sessionId') === 'golive1');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('sessionId')), 'golive1');
    const chips = page.getByRole('list', { name: 'Output languages' });
    await chips.waitFor();
    const text = await chips.innerText();
    assert.match(text, /\(fr\)/);
    assert.match(text, /\(de\)/);
    const stream = page.getByRole('radio', { name: 'Stream' });
    assert.equal(await stream.isChecked(), true);
    assert.equal(await stream.isDisabled(), true, 'the mode is locked to stream');
    const title = page.getByLabel('Title', { exact: true });
    await until(async () => (await title.inputValue()) === 'Evening prayer', "the platform session's title in the Title field");
  }));

test('delete: asks first (Escape keeps the session), deletes on confirmation; a refusal shows the platform\'s message in an alert', () =>
  withPage({ schedule: { del1: iso(Date.now() + 60 * MIN) } }, async (page) => {
    seed({ id: 'del1', title: 'Old rehearsal', status: 'pending' }, { id: 'del2', title: 'Keep me', status: 'ended' });
    await page.goto(`${BASE}/dashboard`);
    await page.getByRole('button', { name: 'Delete session: Old rehearsal' }).click();
    const dialog = page.getByRole('dialog', { name: 'Delete session' });
    assert.equal(plain(await dialog.locator('p').innerText()), 'Delete “Old rehearsal”? This can\'t be undone.');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.ok(platform.sessions.has('del1'));

    await page.getByRole('button', { name: 'Delete session: Old rehearsal' }).click();
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await dialog.waitFor({ state: 'detached' });
    await rows(page).getByText('Old rehearsal', { exact: true }).waitFor({ state: 'detached' });
    assert.ok(!platform.sessions.has('del1'));
    assert.equal(await page.evaluate(() => localStorage.getItem('vernalux_scheduled_sessions')), null, 'its schedule entry went with it');

    platform.failNext('DELETE', '/sessions/del2', 403, { detail: 'nope' });
    await page.getByRole('button', { name: 'Delete session: Keep me' }).click();
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('alert').getByText('[403] nope').waitFor();
    assert.equal(await rows(page).count(), 1);
  }));

test('watcher: a scheduled session that becomes due opens its live page by itself', () =>
  withPage({}, async (page) => {
    const start = Date.now() + 5_000;
    seed({ id: 'due-soon', title: 'Midday news', languages: ['fr'], status: 'pending' });
    await page.addInitScript((e) => localStorage.setItem('vernalux_scheduled_sessions', JSON.stringify(e)), { 'due-soon': iso(start) });
    await page.clock.install();
    const before = listCalls();
    await page.goto(`${BASE}/dashboard`);
    await page.getByRole('heading', { name: 'Sessions' }).waitFor();
    await until(() => listCalls() >= before + 2, 'the home list and the first watch'); // not due yet
    assert.equal(new URL(page.url()).pathname, '/dashboard');
    // The next watch, 15 s later on the page's clock, finds it due.
    await page.clock.fastForward(15_000);
    await page.waitForURL((u) => u.pathname === '/dashboard/liveSession' && u.searchParams.get('sessionId') === 'due-soon');
    await page.getByRole('list', { name: 'Output languages' }).getByText('(fr)').waitFor();
  }));

test('watcher: a due session while another is live asks first; Cancel is not asked again, Join ends the live one and opens the due one', () =>
  withPage({}, async (page) => {
    seed(
      { id: 'live-now', title: 'Morning service', languages: ['fr'], status: 'live' },
      { id: 'due-now', title: 'Bible study', languages: ['de'], status: 'pending' },
    );
    await page.addInitScript((e) => localStorage.setItem('vernalux_scheduled_sessions', JSON.stringify(e)), { 'due-now': iso(Date.now() - MIN) });
    await page.clock.install();
    await page.goto(`${BASE}/dashboard`);
    const dialog = page.getByRole('dialog', { name: 'A scheduled session is ready' });
    assert.equal(
      plain(await dialog.locator('p').innerText()),
      '“Bible study” is scheduled to start now, but “Morning service” is still live. Joining will end your current session.',
    );
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    const before = listCalls();
    await page.clock.fastForward(15_000);
    await until(() => listCalls() > before, 'the next watch');
    await page.waitForTimeout(300); // the reply is handled
    assert.equal(await dialog.count(), 0, 'not asked again for the same session');

    // A new frame asks again; Join stops the program's session and ends the platform's.
    const stops = [];
    page.on('request', (r) => r.url().endsWith('/api/translation/stop') && stops.push(r.method()));
    await page.reload();
    await dialog.getByRole('button', { name: 'Join' }).click();
    await page.waitForURL((u) => u.pathname === '/dashboard/liveSession' && u.searchParams.get('sessionId') === 'due-now');
    assert.deepEqual(stops, ['POST']);
    assert.equal(platform.sessions.get('live-now').status, 'ended');
    await page.getByText('Joined “Bible study”').waitFor();
  }));

test('platform unreachable: the home page shows no list and no error, and still starts a live interpretation', () =>
  withPage({ platformDown: true }, async (page) => {
    await page.goto(`${BASE}/dashboard`);
    const start = page.getByRole('link', { name: 'Start live interpretation' });
    await start.waitFor();
    await page.getByRole('status').waitFor({ state: 'detached' }); // the list has given up
    assert.equal(await page.locator('table').count(), 0);
    assert.equal(await page.getByRole('alert').count(), 0);
    await start.click();
    await waitPath(page, '/dashboard/audioSourceSelection');
  }));

test('channel set-up: a picked banner is kept as a data address with the trimmed texts, locally only', () =>
  withPage({ guest: true }, async (page) => {
    // The frame's watcher lists sessions; the page itself sends nothing to the platform.
    const pageRequests = () => platform.requests.filter((r) => !(r.method === 'GET' && r.path === '/me/sessions')).length;
    const before = pageRequests();
    await page.goto(`${BASE}/dashboard/channel`);
    const save = page.getByRole('button', { name: 'Save channel' });
    await page.getByLabel('Channel name').fill(' Grace FM ');
    await page.getByText('10/40').waitFor();
    await page.locator('input[type="file"]').first().setInputFiles({ name: 'banner.svg', mimeType: 'image/svg+xml', buffer: Buffer.from(THUMBNAIL_SVG) });
    await page.getByLabel('Handle').fill('gracefm');
    await save.click();
    await page.getByRole('status').getByText('Saved').waitFor();
    assert.equal(await save.isDisabled(), true);
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('vernalux_channel_setup')));
    assert.equal(stored.name, 'Grace FM');
    assert.equal(stored.handle, 'gracefm');
    assert.match(stored.bannerImage, /^data:image\/svg\+xml;base64,/);
    assert.equal(stored.avatarImage, null);
    await page.reload();
    assert.equal(await page.getByLabel('Channel name').inputValue(), 'Grace FM');
    await page.getByText('@gracefm').waitFor();
    assert.equal(pageRequests(), before, 'nothing was sent to the platform');
  }));

const TIERS = [
  { name: 'a "paid" token', token: makeToken({ tier: 'paid' }), current: 'standard' },
  { name: 'a "pro" token', token: makeToken({ tier: 'pro' }), current: 'pro' },
  { name: 'a token without tier', token: TOKEN, current: 'free' },
];
test(`plans: the current plan follows the token's tier (${TIERS.map((t) => t.name).join(', ')}); Pro is recommended`, async () => {
  for (const row of TIERS) {
    await withPage({ token: row.token }, async (page) => {
      await page.goto(`${BASE}/dashboard/pricing`);
      await page.getByRole('heading', { name: 'Pricing' }).waitFor();
      const cards = await page.locator('li[data-plan]').evaluateAll((lis) => lis.map((li) => [li.dataset.plan, li.querySelector('button').innerText, li.innerText.includes('Current plan')]));
      assert.deepEqual(cards.map((c) => c[0]), ['free', 'standard', 'pro', 'enterprise']);
      for (const [plan, button, marked] of cards) {
        assert.equal(marked, plan === row.current, `${row.name}: ${plan} marked`);
        assert.equal(button === 'Your current plan', plan === row.current, `${row.name}: ${plan} button`);
      }
      await page.locator('li[data-plan="pro"]').getByText('Recommended').waitFor();
    });
  }
});

// Every page of this area (the list with all its states, the delete question, the conflict
// question, channel set-up and plans) in both writing directions.
const AUDITED = [...HOME_PAGES, ...PAGES.filter((p) => p.name === 'channel' || p.name === 'pricing')];
for (const lang of ['en', 'ar']) {
  test(`axe: no serious or critical violations on the home, channel and plans pages (${lang})`, async () => {
    const problems = [];
    for (const p of AUDITED) {
      await withPage({ guest: true, lang }, async (page) => {
        await p.before?.(page);
        await page.goto(`${BASE}${p.path}`);
        await page.waitForFunction((l) => document.documentElement.lang === l && document.querySelector('h1, h2'), lang);
        await p.after?.(page);
        problems.push(...(await axeProblems(page, p.name)));
      });
    }
    assert.deepEqual(problems, []);
  });
}

await runAndStop(tests, { auth, platform, program, browser });
