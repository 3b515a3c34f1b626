// The scheduling page in a real browser against the real program, with the fake live platform
// behind the browser's routing: sessions scheduled in this installation beside scheduled videos,
// "Copy link", editing, deleting, the platform unreachable, and the accessibility checks.
//   node tests/frontend/schedule_test.mjs <path to the vernalux binary> [name filter]
import assert from 'node:assert/strict';
import { makeToken } from './fake_auth.mjs';
import { routePlatform } from './fake_platform.mjs';
import { runAndStop, startBrowserStack } from './browser_stack.mjs';
import { PLATFORM_BASE, axeProblems, openContext, skipUnlessReady } from './kit.mjs';

const binary = process.argv[2];
skipUnlessReady(binary);

const EXPECT_MS = 30_000; // generous: the machine may be loaded
const HOUR = 3_600_000;
const WATCH_BASE = 'https://live.vernalux.app/watch';

const token = makeToken();
const { auth, platform, program, browser } = await startBrowserStack(binary, { platform: { tokens: [token] } });

const inHours = (h) => new Date(Date.now() + h * HOUR).toISOString();

// Three sessions this installation scheduled (one live), one it did not, and three videos (two
// pages of the platform's list).
function seedPlatform() {
  platform.sessions.clear();
  platform.scheduled.clear();
  platform.requests.length = 0;
  platform.addSession({ id: 'sess-sunday', title: 'Sunday Service', languages: ['pt-BR', 'en'], created_at: inHours(-48) });
  platform.addSession({ id: 'sess-board', title: 'Board meeting', languages: ['de'], status: 'live', created_at: inHours(-30) });
  platform.addSession({ id: 'sess-bare', title: 'No languages', languages: [], created_at: inHours(-20) });
  platform.addSession({ id: 'sess-elsewhere', title: 'Scheduled elsewhere', languages: ['fr'] });
  platform.addScheduled({ id: 'vid-launch', title: 'Launch replay', status: 'scheduled', scheduled_at: inHours(30), created_at: inHours(-5) });
  platform.addScheduled({ id: 'vid-webinar', title: 'Webinar', status: 'cancelled', scheduled_at: inHours(-3), created_at: inHours(-50) });
  platform.addScheduled({ id: 'vid-choir', title: 'Choir rehearsal', status: 'starting', scheduled_at: inHours(-0.2) });
  return {
    vernalux_scheduled_sessions: { 'sess-sunday': inHours(24), 'sess-board': inHours(-0.5), 'sess-bare': inHours(2) },
    vernalux_scheduled_description: { 'sess-sunday': 'Morning service' },
    vernalux_scheduled_gender: { 'sess-sunday': 'Female', 'sess-board': 'Male' },
  };
}

// A signed-in browser context whose platform requests reach the fake (`down`: they fail as a
// refused connection); `local` stores are written before the first page load only.
async function withSchedule({ lang = null, down = false, local = {} } = {}, fn) {
  const route = async (context) => {
    if (down) await context.route(`${PLATFORM_BASE}/**`, (r) => r.abort('connectionrefused'));
    else await routePlatform(context, PLATFORM_BASE, platform);
  };
  const { context, page, errors } = await openContext(browser, { lang, route, timeoutMs: EXPECT_MS });
  try {
    await context.addCookies([{ name: 'auth-token', value: token, url: program.url }]);
    await context.addInitScript((stores) => {
      if (sessionStorage.getItem('vx-test-seeded')) return;
      sessionStorage.setItem('vx-test-seeded', '1');
      for (const [k, v] of Object.entries(stores)) localStorage.setItem(k, JSON.stringify(v));
    }, local);
    await page.goto(`${program.url}/dashboard/schedule`);
    await page.getByRole('heading', { level: 1 }).waitFor();
    await fn({ page, context });
    assert.deepEqual(errors, [], 'uncaught errors in the page');
  } catch (e) {
    const shown = await page.evaluate(() => document.body.innerText).catch(() => '');
    if (e instanceof Error) e.stack = `${e.stack}\n--- the page shows ---\n${shown.slice(0, 1500)}`;
    throw e;
  } finally {
    await context.close();
  }
}

const panel = (page) => page.locator('[role="tabpanel"]:not([hidden])');
const rowTitles = (page) => panel(page).locator('tbody th').evaluateAll((cells) => cells.map((c) => c.querySelector('span').textContent));
const localMap = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? '{}'), key);
const waitFor = async (check, what) => {
  const end = Date.now() + EXPECT_MS;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
};

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test('the page lists the sessions scheduled here by start, with badges, and every scheduled video as a card', () =>
  withSchedule({ local: seedPlatform() }, async ({ page }) => {
    await page.locator('tbody tr').first().waitFor();
    assert.deepEqual(await rowTitles(page), ['Board meeting', 'No languages', 'Sunday Service']);
    const rows = panel(page).locator('tbody tr');
    assert.match(await rows.nth(0).innerText(), /DE[\s\S]*Live/);
    assert.match(await rows.nth(1).innerText(), /None[\s\S]*Scheduled/);
    assert.match(await rows.nth(2).innerText(), /Morning service[\s\S]*PT[\s\S]*EN[\s\S]*Scheduled/);

    const videoTab = page.getByRole('tab', { name: /^Scheduled video/ });
    await page.getByRole('tab', { name: /^Live session/ }).focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await videoTab.getAttribute('aria-selected'), 'true');
    // Both pages of the platform's list, by start: Webinar (cancelled → Ended), Choir (starting → Live), Launch.
    const cards = panel(page).getByRole('listitem');
    await cards.nth(2).waitFor();
    assert.deepEqual(await panel(page).getByRole('heading', { level: 2 }).allInnerTexts(), ['Webinar', 'Choir rehearsal', 'Launch replay']);
    assert.match(await cards.nth(0).innerText(), /Ended/);
    assert.match(await cards.nth(1).innerText(), /Live/);
    assert.ok(platform.requests.some((r) => r.method === 'GET' && r.path === '/me/scheduled-content' && r.headers.authorization === `Bearer ${token}`));
  }));

test('Copy link puts the session\'s watch address in its first language on the clipboard and says "Copied"', () =>
  withSchedule({ local: seedPlatform() }, async ({ page, context }) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: program.url });
    for (const [title, want] of [
      ['Sunday Service', `${WATCH_BASE}/sess-sunday/pt`],
      ['No languages', `${WATCH_BASE}/sess-bare/fr`],
      ['Board meeting', `${WATCH_BASE}/sess-board/de`],
    ]) {
      const button = page.getByRole('button', { name: `Copy link: ${title}` });
      await button.click();
      await page.getByRole('button', { name: `Copied: ${title}` }).waitFor();
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), want);
    }
    // Back to "Copy link" after two seconds.
    await page.getByRole('button', { name: 'Copy link: Board meeting' }).waitFor();
  }));

test('editing a session changes its title on the platform and its start and description here; a video sends title and start', () =>
  withSchedule({ local: seedPlatform() }, async ({ page }) => {
    // The options menu by keyboard.
    const menuButton = page.getByRole('button', { name: 'Session options: Sunday Service' });
    await menuButton.focus();
    await page.keyboard.press('Enter');
    await page.getByRole('menuitem', { name: 'Edit' }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Edit');
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Edit scheduled session' });
    await dialog.waitFor();
    assert.equal(await dialog.getByLabel('Session title').inputValue(), 'Sunday Service');
    assert.equal(await dialog.getByLabel('Description').inputValue(), 'Morning service');

    // Earlier than now: Save does nothing.
    await dialog.getByLabel('Scheduled for').fill('2020-01-01T10:00');
    await dialog.getByRole('button', { name: 'Save changes' }).click();
    await page.waitForTimeout(300);
    assert.ok(await dialog.isVisible());
    assert.ok(!platform.requests.some((r) => r.method === 'PATCH'));

    await dialog.getByLabel('Session title').fill('  Sunday Service — Week 4 ');
    await dialog.getByLabel('Description').fill('Evening service');
    await dialog.getByLabel('Scheduled for').fill('2099-03-01T18:30');
    await dialog.getByRole('button', { name: 'Save changes' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(platform.sessions.get('sess-sunday').title, 'Sunday Service — Week 4');
    const start = (await localMap(page, 'vernalux_scheduled_sessions'))['sess-sunday'];
    assert.equal(await page.evaluate((iso) => { const d = new Date(iso); return [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes()].join(' '); }, start), '2099 3 1 18 30');
    assert.equal((await localMap(page, 'vernalux_scheduled_description'))['sess-sunday'], 'Evening service');
    await waitFor(async () => (await rowTitles(page)).at(-1) === 'Sunday Service — Week 4', 'the table to show the new title last');
    assert.equal(await page.getByRole('button', { name: 'Session options: Sunday Service', exact: true }).count(), 0);
    const history = await page.evaluate(() => JSON.parse(localStorage.getItem('vernalux_title_history') ?? '[]'));
    assert.deepEqual(history.map((h) => h.title), ['Sunday Service — Week 4']);

    await page.getByRole('tab', { name: /^Scheduled video/ }).click();
    await page.getByRole('button', { name: 'Manage: Launch replay' }).click();
    const video = page.getByRole('dialog', { name: 'Edit scheduled video' });
    await video.getByText('at least 5 minutes from now').waitFor();
    await video.getByLabel('Session title').fill('Launch replay (EU)');
    await video.getByLabel('Scheduled for').fill('2099-04-02T09:15');
    await video.getByRole('button', { name: 'Save changes' }).click();
    await video.waitFor({ state: 'detached' });
    const patch = platform.requests.find((r) => r.method === 'PATCH' && r.path === '/me/scheduled-content/vid-launch');
    assert.equal(patch.body.title, 'Launch replay (EU)');
    assert.equal(await page.evaluate((iso) => new Date(iso).getHours() * 60 + new Date(iso).getMinutes(), patch.body.scheduled_at), 9 * 60 + 15);
    await panel(page).getByRole('heading', { name: 'Launch replay (EU)' }).waitFor();
  }));

test('a failed save shows the platform\'s text in the dialog', () =>
  withSchedule({ local: seedPlatform() }, async ({ page }) => {
    platform.failNext('PATCH', '/sessions/sess-bare', 500, {});
    await page.getByRole('button', { name: 'Session options: No languages' }).click();
    await page.getByRole('menuitem', { name: 'Edit' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: 'Save changes' }).click();
    await dialog.getByRole('alert').filter({ hasText: '[500] {}' }).waitFor();
  }));

test('deleting asks first, then the session and its local entries go; a video cannot be deleted yet', () =>
  withSchedule({ local: seedPlatform() }, async ({ page }) => {
    await page.getByRole('button', { name: 'Session options: Sunday Service' }).click();
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    const dialog = page.getByRole('dialog', { name: 'Delete session' });
    assert.equal((await dialog.locator('p').first().innerText()).replace(/[\u2068\u2069]/g, ''), 'Delete “Sunday Service”? This can\'t be undone.');
    await dialog.getByRole('button', { name: 'Delete', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(platform.sessions.has('sess-sunday'), false);
    assert.deepEqual(await rowTitles(page), ['Board meeting', 'No languages']);
    for (const key of ['vernalux_scheduled_sessions', 'vernalux_scheduled_description', 'vernalux_scheduled_gender']) {
      assert.equal('sess-sunday' in (await localMap(page, key)), false, key);
    }
    assert.equal('sess-board' in (await localMap(page, 'vernalux_scheduled_gender')), true);
    await page.reload();
    await page.locator('tbody tr').first().waitFor();
    assert.deepEqual(await rowTitles(page), ['Board meeting', 'No languages']);

    await page.getByRole('tab', { name: /^Scheduled video/ }).click();
    await page.getByRole('button', { name: 'Delete: Webinar' }).click();
    const video = page.getByRole('dialog');
    await video.getByRole('button', { name: 'Delete', exact: true }).click();
    await video.getByRole('alert').filter({ hasText: "Scheduled videos can't be deleted yet." }).waitFor();
    await page.keyboard.press('Escape');
    await video.waitFor({ state: 'detached' });
    assert.ok(platform.scheduled.has('vid-webinar'));
  }));

test('the platform unreachable: the page shows its error texts and still opens the wizard', () =>
  withSchedule({ down: true }, async ({ page }) => {
    await panel(page).getByRole('alert').filter({ hasText: 'Failed to load scheduled sessions' }).waitFor();
    await page.getByRole('tab', { name: /^Scheduled video/ }).click();
    await panel(page).getByRole('alert').filter({ hasText: 'Failed to load scheduled videos' }).waitFor();
    await page.getByRole('button', { name: 'New scheduled session' }).click();
    await page.getByRole('dialog').waitFor();
  }));

for (const lang of ['en', 'ar']) {
  test(`axe: the page, its menu, the edit and delete dialogs have no serious or critical violations (${lang})`, () =>
    withSchedule({ lang, local: seedPlatform() }, async ({ page }) => {
      const problems = [];
      await page.locator('tbody tr').first().waitFor();
      problems.push(...(await axeProblems(page, `schedule sessions (${lang})`)));
      await page.locator('button[aria-haspopup="menu"]').last().click();
      await page.getByRole('menu').waitFor();
      problems.push(...(await axeProblems(page, `schedule menu (${lang})`)));
      await page.getByRole('menuitem').first().click();
      await page.getByRole('dialog').waitFor();
      problems.push(...(await axeProblems(page, `schedule edit dialog (${lang})`)));
      await page.keyboard.press('Escape');
      await page.getByRole('tab').nth(1).click();
      await panel(page).getByRole('listitem').nth(2).waitFor();
      problems.push(...(await axeProblems(page, `schedule videos (${lang})`)));
      await panel(page).getByRole('listitem').first().locator('button').last().click();
      await page.getByRole('dialog').waitFor();
      problems.push(...(await axeProblems(page, `schedule delete dialog (${lang})`)));
      assert.deepEqual(problems, []);
    }));
}

await runAndStop(tests, { auth, platform, program, browser });
