// The scheduling wizard in a real browser against the real program (languages) and the fake live
// platform (sessions, thumbnails), signed in with the fake sign-in service's account.
//   node tests/frontend/wizard_test.mjs <path to the vernalux binary> [name filter]
import assert from 'node:assert/strict';
import { ACCOUNT } from './fake_auth.mjs';
import { routePlatform } from './fake_platform.mjs';
import { runAndStop, startBrowserStack } from './browser_stack.mjs';
import { PLATFORM_BASE, axeProblems, openContext, skipUnlessReady } from './kit.mjs';
import { chooseLanguages, fillDetails, openWizard, primaryButton, wizardDialog } from './wizard_steps.mjs';

const binary = process.argv[2];
skipUnlessReady(binary);

const { auth, platform, program, browser } = await startBrowserStack(binary);

const EXPECT_MS = 30_000; // generous: the machine may be loaded
const BASE = program.url;
const HOUR = 3_600_000;
// A small PNG for the thumbnail picker.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAABAAAAAJCAIAAAC0SDtlAAAAFklEQVR4nGNgGAWjYBSMglEwCkbBEAAAB/gAAUqVd0UAAAAASUVORK5CYII=',
  'base64',
);

// Signed in (the platform fake accepts the account's token), with an already scheduled session
// "Morning prayer" starting `oldStartMs` in the fake and in the browser's local schedule.
async function withScheduled({ lang = null, oldStartMs }, fn) {
  const { context, page, errors } = await openContext(browser, {
    lang,
    timeoutMs: EXPECT_MS,
    route: (c) => routePlatform(c, PLATFORM_BASE, platform),
  });
  const oldId = `old-${Math.random().toString(36).slice(2, 8)}`;
  try {
    await page.goto(`${BASE}/login`);
    await page.locator('input:not([type="password"])').first().fill(ACCOUNT.username);
    await page.locator('input[type="password"]').fill(ACCOUNT.password);
    await page.locator('form button[type="submit"]').click();
    await page.waitForURL((u) => u.pathname === '/dashboard');
    const token = (await context.cookies()).find((c) => c.name === 'auth-token')?.value;
    assert.ok(token, 'signed in');
    platform.acceptToken(token);
    platform.sessions.set(oldId, {
      id: oldId,
      title: 'Morning prayer',
      languages: ['fr'],
      status: 'pending',
      created_at: new Date().toISOString(),
      thumbnail_id: null,
    });
    await page.evaluate(
      ([id, at]) => localStorage.setItem('vernalux_scheduled_sessions', JSON.stringify({ [id]: at })),
      [oldId, new Date(oldStartMs).toISOString()],
    );
    await page.goto(`${BASE}/dashboard/schedule`);
    await page.locator('main table').getByText('Morning prayer').waitFor();
    await fn(page, oldId);
    assert.deepEqual(errors, [], 'uncaught errors in the page');
  } finally {
    platform.sessions.clear();
    await context.close();
    await fetch(`${BASE}/api/save-auth-token`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"token":""}' });
  }
}

const localMap = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? '{}'), key);

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test('schedules a session past an overlapping one and finds it on the scheduling page', () => {
  const start = Date.now() + 2 * 24 * HOUR;
  return withScheduled({ oldStartMs: start + 30 * 60_000 }, async (page, oldId) => {
    await openWizard(page);
    const dialog = wizardDialog(page);
    await dialog.getByText('Step 1 of 3').waitFor();
    await dialog.locator('input[type="file"]').setInputFiles({ name: 'cover.png', mimeType: 'image/png', buffer: PNG });
    await dialog.getByRole('img', { name: 'Chosen thumbnail' }).waitFor();
    await fillDetails(page, { title: '  Youth night  ', description: 'Worship and teaching.', startMs: start, repeat: [] });

    // The start is 30 minutes before "Morning prayer": the question comes when the field is left.
    const overlap = page.getByRole('dialog', { name: 'Overlapping schedule' });
    await overlap.waitFor();
    assert.match(await overlap.innerText(), /This time is close to another scheduled session, “Morning prayer”, set for .+ · .+\. What would you like to do\?/);
    await overlap.getByRole('button', { name: 'Keep both, continue' }).click();
    await overlap.waitFor({ state: 'detached' });
    assert.ok(await page.locator('input[type="datetime-local"]').evaluate((el) => el === document.activeElement), 'focus back on the field');

    await primaryButton(page).click(); // kept: no second question
    await dialog.getByText('Step 2 of 3').waitFor();
    assert.equal(await primaryButton(page).isDisabled(), true, 'a language is needed');
    await dialog.getByText('No languages selected yet').waitFor();
    await chooseLanguages(page, 2);
    await dialog.getByText(/^2 selected — /).waitFor();
    await primaryButton(page).click();

    await dialog.getByText('Step 3 of 3').waitFor();
    await dialog.getByText(/^Scheduled for \w{3}, \w{3} \d{1,2}, \d{4} · \d{1,2}:\d{2} [AP]M$/).waitFor();
    await dialog.getByText('Voice: Auto · Video (OBS)').waitFor();
    await dialog.getByRole('button', { name: 'Schedule session' }).click();
    await dialog.getByText('Youth night has been added to your schedule.').waitFor();

    const created = platform.requests.filter((r) => r.method === 'POST' && r.path === '/sessions').at(-1);
    assert.equal(created.body.title, 'Youth night');
    assert.deepEqual(created.body.languages, ['en', 'fr']);
    assert.match(created.body.thumbnail_id ?? '', /^t\d+$/, 'the uploaded thumbnail');
    const id = [...platform.sessions.values()].find((s) => s.title === 'Youth night')?.id;
    assert.ok(id, 'the platform has the session');
    assert.equal((await localMap(page, 'vernalux_scheduled_sessions'))[id], new Date(Math.floor(start / 60_000) * 60_000).toISOString());
    assert.equal((await localMap(page, 'vernalux_scheduled_gender'))[id], 'Auto');
    assert.equal((await localMap(page, 'vernalux_scheduled_stream_mode'))[id], 'video');
    assert.equal((await localMap(page, 'vernalux_scheduled_description'))[id], 'Worship and teaching.');
    assert.ok((await localMap(page, 'vernalux_scheduled_sessions'))[oldId], 'the other session is kept');

    await dialog.getByRole('button', { name: 'Done' }).click();
    await dialog.waitFor({ state: 'detached' });
    const table = page.locator('main table');
    await table.getByText('Youth night').waitFor();
    await table.getByText('Morning prayer').waitFor();
  });
});

test('ending the overlapping session deletes it on the platform and here; a refusal is shown', () => {
  const start = Date.now() + 3 * 24 * HOUR;
  return withScheduled({ oldStartMs: start - 45 * 60_000 }, async (page, oldId) => {
    await openWizard(page);
    await fillDetails(page, { title: 'Evening prayer', startMs: start });
    const overlap = page.getByRole('dialog', { name: 'Overlapping schedule' });
    platform.failNext('DELETE', `/sessions/${oldId}`, 503, { detail: 'maintenance' });
    await overlap.getByRole('button', { name: 'End “Morning prayer”' }).click();
    assert.equal(await overlap.getByRole('alert').innerText(), '[503] maintenance');
    await overlap.getByRole('button', { name: 'End “Morning prayer”' }).click();
    await overlap.waitFor({ state: 'detached' });
    assert.equal(platform.sessions.has(oldId), false);
    assert.equal((await localMap(page, 'vernalux_scheduled_sessions'))[oldId], undefined);
    await primaryButton(page).click();
    await wizardDialog(page).getByText('Step 2 of 3').waitFor();
  });
});

test('a draft is saved, comes back on the next opening, and Escape closes', () => {
  const start = Date.now() + 4 * 24 * HOUR;
  return withScheduled({ oldStartMs: start + 5 * HOUR }, async (page) => {
    await openWizard(page);
    await fillDetails(page, { title: 'Choir practice', startMs: start, repeat: [0, 2] });
    await wizardDialog(page).getByRole('button', { name: 'Save draft' }).click();
    await wizardDialog(page).waitFor({ state: 'detached' });
    await page.reload();
    await openWizard(page);
    const dialog = wizardDialog(page);
    assert.equal(await dialog.locator('input[list]').inputValue(), 'Choir practice');
    await dialog.getByText('Repeats every Mon, Wed at the time above, for the next 4 weeks.').waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.ok(await page.evaluate(() => document.activeElement?.closest('main') !== null), 'focus back on the page');
  });
});

for (const lang of ['en', 'ar']) {
  test(`axe: no serious or critical violations on any step (${lang})`, () => {
    const start = Date.now() + 5 * 24 * HOUR;
    return withScheduled({ lang, oldStartMs: start + 20 * 60_000 }, async (page) => {
      const problems = [];
      await openWizard(page);
      problems.push(...(await axeProblems(page, `wizard details (${lang})`)));
      await fillDetails(page, { title: 'Youth night', description: 'Worship and teaching.', startMs: start, repeat: [4] });
      const overlap = page.getByRole('dialog').nth(1);
      await overlap.waitFor();
      problems.push(...(await axeProblems(page, `wizard overlap (${lang})`)));
      await overlap.locator('button[data-keep]').click();
      await overlap.waitFor({ state: 'detached' });
      await primaryButton(page).click();
      await chooseLanguages(page, 1);
      problems.push(...(await axeProblems(page, `wizard languages (${lang})`)));
      await primaryButton(page).click();
      await wizardDialog(page).locator('[aria-current="step"]').filter({ hasText: '3' }).waitFor();
      problems.push(...(await axeProblems(page, `wizard review (${lang})`)));
      await primaryButton(page).click();
      await wizardDialog(page).locator('[role="status"]').waitFor();
      problems.push(...(await axeProblems(page, `wizard confirmation (${lang})`)));
      assert.deepEqual(problems, []);
    });
  });
}

await runAndStop(tests, { auth, platform, program, browser });
