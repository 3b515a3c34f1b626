// The interface in a real browser (Debian's chromium, headless) against the real program, with a
// fake sign-in service behind the program's pass-through routes and a fake live platform behind
// the browser's routing of the platform's address.
//   node tests/frontend/browser_test.mjs <path to the vernalux binary> [name filter]
import assert from 'node:assert/strict';
import { ACCOUNT, makeToken } from './fake_auth.mjs';
import { routePlatform } from './fake_platform.mjs';
import { OFFLINE_ENGINES, PAGES, routeEngines } from './pages.mjs';
import { runAndStop, startBrowserStack } from './browser_stack.mjs';
import { PLATFORM_BASE, axeProblems, openContext, skipUnlessReady } from './kit.mjs';

const binary = process.argv[2];
skipUnlessReady(binary);

const { auth, platform, program, browser } = await startBrowserStack(binary);

const EXPECT_MS = 30_000; // generous: the machine may be loaded
const BASE = program.url;

// A fresh browser profile with the platform routed to the fake (see `openContext`).
const open = (opts = {}) =>
  openContext(browser, { ...opts, timeoutMs: EXPECT_MS, route: (context) => routePlatform(context, PLATFORM_BASE, platform) });

async function withPage(opts, fn) {
  const { context, page, errors } = await open(opts);
  try {
    await fn(page, context);
    assert.deepEqual(errors, [], 'uncaught errors in the page');
  } finally {
    await context.close();
    await forgetSavedToken();
  }
}

// The program keeps the last sign-in token in the user's profile (a desktop user stays signed in);
// each test starts signed out.
async function forgetSavedToken() {
  const resp = await fetch(`${BASE}/api/save-auth-token`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ token: '' }),
  });
  assert.equal(resp.status, 200, 'the program forgets its saved token');
}

const path = (page) => new URL(page.url()).pathname;
async function waitPath(page, p) {
  await page.waitForURL((u) => u.pathname === p, { timeout: EXPECT_MS });
}
const alertText = async (page) => (await page.getByRole('alert').first().innerText()).replace('×', '').trim();

async function signIn(page, username, password) {
  await page.goto(`${BASE}/login`);
  await page.getByLabel('Enter your username').fill(username);
  await page.getByLabel('Enter Password').fill(password);
  await page.getByRole('button', { name: 'Login', exact: true }).click();
}

async function signUp(page, username) {
  await page.goto(`${BASE}/signup`);
  await page.getByLabel('Enter your username').fill(username);
  await page.getByLabel('Enter your email').fill(`${username}@example.test`);
  await page.getByLabel('Enter Password').fill('a-long-password');
  await page.getByRole('button', { name: 'Sign Up', exact: true }).click();
}

let uniq = 0;
const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test('welcome → continue without an account → dashboard, with no call to the sign-in service', () =>
  withPage({}, async (page) => {
    const before = auth.state.requests.length;
    await page.goto(`${BASE}/`);
    await page.getByRole('heading', { name: 'Welcome to vernalux' }).waitFor();
    await page.getByRole('button', { name: 'Continue without an account' }).click();
    await waitPath(page, '/dashboard/audioSourceSelection');
    await page.getByRole('navigation').getByRole('link', { name: 'Dashboard' }).waitFor();
    await page.getByRole('button', { name: 'Logout' }).waitFor();
    assert.equal(auth.state.requests.length, before);
  }));

test('sign-in: success stores the token and shows the account name from the service', () =>
  withPage({}, async (page, context) => {
    await signIn(page, ACCOUNT.username, ACCOUNT.password);
    await waitPath(page, '/dashboard');
    await page.getByText('Ada Lovelace').waitFor();
    await page.getByText('AL', { exact: true }).waitFor();
    const cookie = (await context.cookies()).find((c) => c.name === 'auth-token');
    assert.ok(cookie?.value, 'auth-token cookie set');
    const lookup = auth.requestsTo(`/api/v1/users/${ACCOUNT.id}`).at(-1);
    assert.equal(lookup?.headers.authorization, `Bearer ${cookie.value}`);
  }));

// Each refusal shape of the sign-in service and the message the page shows for it.
const SIGN_IN_ERRORS = [
  { username: ACCOUNT.username, password: 'wrong', message: 'Incorrect username or password' },
  { username: 'detail-list', password: 'x', message: 'Username is too short. Password is too weak.' },
  { username: 'plain-text', password: 'x', message: 'An error occurred' },
  { username: 'server-error', password: 'x', message: 'Request failed with status 500' },
  { username: '', password: '', message: 'Please fill in all fields.' },
];
for (const row of SIGN_IN_ERRORS) {
  test(`sign-in refused: ${row.username || '(empty fields)'} → "${row.message}"`, () =>
    withPage({}, async (page) => {
      await signIn(page, row.username, row.password);
      await page.getByRole('alert').waitFor();
      assert.equal(await alertText(page), row.message);
      assert.equal(path(page), '/login');
      // The message goes away with its dismiss button.
      await page.getByRole('button', { name: 'Dismiss' }).click();
      await page.getByRole('alert').waitFor({ state: 'detached' });
    }));
}

test('sign-in with the service down shows a message, never a blank page', () =>
  withPage({}, async (page) => {
    await auth.down();
    try {
      await signIn(page, ACCOUNT.username, ACCOUNT.password);
      await page.getByRole('alert').waitFor();
      const text = await alertText(page);
      assert.ok(text.length > 0, 'a message is shown');
      console.log(`     (service down message: "${text}")`);
      await page.getByRole('heading', { name: 'Sign in' }).waitFor();
      assert.equal(path(page), '/login');
    } finally {
      await auth.up();
    }
  }));

test('sign-up: a new account goes to onboarding; a taken name shows the service message', () =>
  withPage({}, async (page, context) => {
    await signUp(page, `newcomer${++uniq}`);
    await waitPath(page, '/onboarding/step-1');
    assert.ok((await context.cookies()).some((c) => c.name === 'auth-token' && c.value));
    const body = auth.requestsTo('/register').at(-1).body;
    assert.deepEqual(Object.keys(body).sort(), ['email_address', 'password', 'username']);
  }).then(() =>
    withPage({}, async (page) => {
      await signUp(page, ACCOUNT.username);
      await page.getByRole('alert').waitFor();
      assert.equal(await alertText(page), 'Username already registered');
    })));

for (const [label, usage, mode] of [
  ['As a translator', 'translator', 'conversation'],
  ['To stream', 'stream', 'stream'],
]) {
  test(`onboarding "${label}" → language → success → dashboard`, () =>
    withPage({}, async (page) => {
      await signUp(page, `onboard${++uniq}`);
      await waitPath(page, '/onboarding/step-1');
      await page.getByRole('button', { name: 'Next' }).click();
      assert.equal(await alertText(page), 'Please choose how you plan to use Vernalux.');
      await page.getByLabel(label).check();
      await page.getByRole('button', { name: 'Next' }).click();
      await waitPath(page, '/onboarding/step-2');
      const select = page.getByLabel('Language', { exact: true });
      await page.waitForFunction(() => document.querySelectorAll('#onboarding-language option').length > 1);
      const code = await select.locator('option').nth(1).getAttribute('value');
      await select.selectOption(code);
      await page.getByRole('button', { name: 'Next' }).click();
      await waitPath(page, '/success');
      await page.getByText("You're good to go!").waitFor();
      await waitPath(page, '/dashboard');
      assert.deepEqual(auth.state.onboarded.at(-1), { usage_type: usage, language: code });
      assert.equal(await page.evaluate(() => localStorage.getItem('vernalux_live_mode')), mode);
    }));
}

test('logout as a guest returns to the welcome page and ends guest mode', () =>
  withPage({}, async (page) => {
    await page.goto(`${BASE}/`);
    await page.getByRole('button', { name: 'Continue without an account' }).click();
    await waitPath(page, '/dashboard/audioSourceSelection');
    // The set-up step's Audio Settings dialog covers the menu; the dashboard has it free.
    await page.goto(`${BASE}/dashboard`);
    await page.getByRole('button', { name: 'Logout' }).click();
    await waitPath(page, '/');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('guest-mode')), null);
    await page.goto(`${BASE}/dashboard`);
    await waitPath(page, '/');
  }));

test('logout when signed in clears the token, tells the service and returns to sign-in', () =>
  withPage({}, async (page, context) => {
    await signIn(page, ACCOUNT.username, ACCOUNT.password);
    await waitPath(page, '/dashboard');
    const before = auth.state.loggedOut;
    await page.getByRole('button', { name: 'Logout' }).click();
    await waitPath(page, '/login');
    assert.equal((await context.cookies()).find((c) => c.name === 'auth-token')?.value ?? '', '');
    assert.equal(await page.evaluate(() => localStorage.getItem('auth-token')), null);
    for (let i = 0; i < 100 && auth.state.loggedOut === before; i++) await page.waitForTimeout(100);
    assert.equal(auth.state.loggedOut, before + 1);
    // Signed in before: the guard now sends the dashboard to sign-in, not to the welcome page.
    await page.goto(`${BASE}/dashboard`);
    await waitPath(page, '/login');
  }));

test('a reload of /dashboard/schedule shows the same page; without access it goes to the start', () =>
  withPage({ guest: true }, async (page) => {
    await page.goto(`${BASE}/dashboard/schedule`);
    await page.getByRole('heading', { name: 'Schedule', level: 1 }).waitFor();
    await page.reload();
    await page.getByRole('heading', { name: 'Schedule', level: 1 }).waitFor();
    assert.equal(path(page), '/dashboard/schedule');
  }).then(() =>
    withPage({}, async (page) => {
      await page.goto(`${BASE}/dashboard/schedule`);
      await waitPath(page, '/');
    })));

test('an unknown address shows the not-found page', () =>
  withPage({}, async (page) => {
    const resp = await page.goto(`${BASE}/no/such/page`);
    assert.equal(resp.status(), 200);
    await page.getByRole('heading', { name: '404' }).waitFor();
    await page.getByText('This page could not be found.').waitFor();
    await page.getByRole('link', { name: 'Vernalux' }).click();
    await waitPath(page, '/');
  }).then(() =>
    // The message is English in every language: in Arabic it still reads left to right (its full
    // stop at the end), marked as English for screen readers.
    withPage({ lang: 'ar' }, async (page) => {
      await page.goto(`${BASE}/no/such/page`);
      const text = page.getByText('This page could not be found.');
      await text.waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
      assert.deepEqual(await text.evaluate((el) => [getComputedStyle(el).direction, el.closest('[lang]').lang]), ['ltr', 'en']);
    })));

test('Arabic switches the document to right-to-left and mirrors the frame; the choice survives a reload', () =>
  withPage({ guest: true }, async (page) => {
    await page.goto(`${BASE}/dashboard`);
    const nav = page.getByRole('navigation');
    await nav.waitFor();
    const ltrBox = await nav.boundingBox();
    await page.getByLabel('App language').selectOption('ar');
    await page.waitForFunction(() => document.documentElement.dir === 'rtl');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ar');
    const rtlBox = await nav.boundingBox();
    assert.ok(ltrBox.x < 10 && rtlBox.x > 1280 / 2, `side menu moves to the right (${ltrBox.x} → ${rtlBox.x})`);
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dir === 'rtl' && document.documentElement.lang === 'ar');
    await page.getByLabel(/./).first().waitFor();
    await page.locator('select').first().selectOption('en');
    await page.waitForFunction(() => document.documentElement.dir === 'ltr' && document.documentElement.lang === 'en');
  }));

// The program's update status, as the test sets it.
async function routeUpdate(page, status, installStatus = 202) {
  const seen = { install: 0 };
  await page.route('**/api/app-update', (route) => route.fulfill({ json: status }));
  await page.route('**/api/app-update/install', (route) => {
    seen.install += 1;
    return route.fulfill({ status: installStatus, json: installStatus === 409 ? { detail: 'A live session is running' } : {} });
  });
  return seen;
}

test('update notice: hidden unless ready; "Remind me later" hides it', () =>
  withPage({ guest: true }, async (page) => {
    await routeUpdate(page, { state: 'idle' });
    await page.goto(`${BASE}/dashboard`);
    await page.getByRole('navigation').waitFor();
    await page.waitForTimeout(500);
    assert.equal(await page.getByRole('region', { name: /Update ready/ }).count(), 0);
  }).then(() =>
    withPage({ guest: true }, async (page) => {
      await routeUpdate(page, { state: 'ready', latest_version: '2.1.0', required: false, release_notes: 'Faster start.' });
      await page.goto(`${BASE}/dashboard`);
      const notice = page.getByRole('region', { name: 'Update ready · 2.1.0' });
      await notice.waitFor();
      await notice.getByText('Faster start.').waitFor();
      await notice.getByRole('button', { name: 'Remind me later' }).click();
      await notice.waitFor({ state: 'detached' });
    })));

for (const [installStatus, message] of [
  [409, 'End any live session before updating. If it has ended, retry or contact support.'],
  [500, 'Could not start the update. Please try again later.'],
]) {
  test(`update notice: a required update cannot be postponed; install answered ${installStatus}`, () =>
    withPage({ guest: true }, async (page) => {
      const seen = await routeUpdate(page, { state: 'ready', latest_version: '3.0.0', required: true }, installStatus);
      await page.goto(`${BASE}/dashboard`);
      const notice = page.getByRole('region', { name: 'Update ready · 3.0.0' });
      await notice.waitFor();
      assert.equal(await notice.getByRole('button', { name: 'Remind me later' }).count(), 0);
      await notice.getByRole('button', { name: 'Restart and update' }).click();
      assert.equal(await notice.getByRole('alert').innerText(), message);
      assert.equal(seen.install, 1);
      await notice.getByRole('button', { name: 'Restart and update' }).waitFor();
    }));
}

test('the guided tour starts on a first visit, Escape skips it for good, "Replay tour" brings it back', () =>
  withPage({ guest: true, tour: true }, async (page) => {
    await page.goto(`${BASE}/dashboard`);
    const welcome = page.getByText('Welcome, User', { exact: true });
    await welcome.waitFor();
    await page.getByRole('button', { name: 'Start tour' }).waitFor();
    await page.keyboard.press('Escape');
    await welcome.waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => localStorage.getItem('vernalux_walkthrough_home_seen')), 'true');
    assert.equal(await page.evaluate(() => localStorage.getItem('vernalux_walkthrough_live_seen')), 'true');

    await page.reload();
    await page.getByRole('button', { name: 'Replay tour' }).waitFor();
    await page.waitForTimeout(2500); // longer than the tour's automatic start
    assert.equal(await welcome.count(), 0, 'a skipped tour does not start again by itself');

    await page.getByRole('button', { name: 'Replay tour' }).click();
    await welcome.waitFor();
    await page.getByRole('button', { name: 'Skip for now' }).click();
    await welcome.waitFor({ state: 'hidden' });
  }));

test('keyboard: the welcome page\'s controls are reached with Tab and work with Enter', () =>
  withPage({}, async (page) => {
    await page.goto(`${BASE}/`);
    await page.getByRole('heading', { name: 'Welcome to vernalux' }).waitFor();
    const reached = [];
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Tab');
      reached.push(await page.evaluate(() => document.activeElement?.textContent?.trim() ?? ''));
    }
    for (const name of ['Create account', 'Continue without an account', 'Sign in']) {
      assert.ok(reached.includes(name), `"${name}" reached with Tab (${JSON.stringify(reached)})`);
    }
    // Tab to "Sign in" and follow it with Enter.
    await page.goto(`${BASE}/`);
    await page.getByRole('heading', { name: 'Welcome to vernalux' }).waitFor();
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Tab');
      if ((await page.evaluate(() => document.activeElement?.textContent?.trim())) === 'Sign in') break;
    }
    await page.keyboard.press('Enter');
    await waitPath(page, '/login');
    // Back, then Tab to "Continue without an account" and press Enter.
    await page.goto(`${BASE}/`);
    await page.getByRole('heading', { name: 'Welcome to vernalux' }).waitFor();
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Tab');
      if ((await page.evaluate(() => document.activeElement?.textContent?.trim())) === 'Continue without an account') break;
    }
    await page.keyboard.press('Enter');
    await waitPath(page, '/dashboard/audioSourceSelection');
  }));

test('keyboard: sign-in by Tab and typing, submitted with Enter; the error is dismissed by keyboard', () =>
  withPage({}, async (page) => {
    await page.goto(`${BASE}/login`);
    await page.getByRole('heading', { name: 'Sign in' }).waitFor();
    const focusedName = () => page.evaluate(() => document.activeElement?.getAttribute('name') ?? document.activeElement?.textContent?.trim());
    const tabTo = async (name) => {
      for (let i = 0; i < 15; i++) {
        await page.keyboard.press('Tab');
        if ((await focusedName()) === name) return;
      }
      throw new Error(`${name} not reached with Tab`);
    };
    await tabTo('Continue with Google');
    await tabTo('username');
    await page.keyboard.type(ACCOUNT.username);
    await page.keyboard.press('Tab');
    assert.equal(await focusedName(), 'password');
    await page.keyboard.type('wrong');
    await page.keyboard.press('Enter');
    await page.getByRole('alert').waitFor();
    await page.getByLabel('Enter Password').focus();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Dismiss');
    await page.keyboard.press('Enter');
    await page.getByRole('alert').waitFor({ state: 'detached' });
    await page.getByLabel('Enter Password').fill(ACCOUNT.password);
    await tabTo('Login');
    await page.keyboard.press('Enter');
    await waitPath(page, '/dashboard');
  }));

test('keyboard: the narrow side menu opens with Enter and closes with Escape', () =>
  withPage({ guest: true, viewport: { width: 900, height: 600 } }, async (page) => {
    await page.goto(`${BASE}/dashboard`);
    const menu = page.getByRole('button', { name: 'Open menu' });
    await menu.focus();
    await page.keyboard.press('Enter');
    const logout = page.getByRole('button', { name: 'Logout' });
    await page.waitForFunction(() => {
      const r = document.querySelector('nav').getBoundingClientRect();
      return r.left >= 0 && r.right <= window.innerWidth;
    });
    assert.ok(await logout.isVisible());
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelector('nav').getBoundingClientRect().right <= 0);
  }));

test('the live platform fake: reached through the routed base address with the sign-in token only', () =>
  withPage({}, async (page, context) => {
    await signIn(page, ACCOUNT.username, ACCOUNT.password);
    await waitPath(page, '/dashboard');
    const token = (await context.cookies()).find((c) => c.name === 'auth-token').value;
    platform.acceptToken(token);
    platform.addScheduled({ title: 'Sunday service', status: 'live' });
    const call = (p, init = {}, bearer = token) =>
      page.evaluate(
        async ([url, init, bearer]) => {
          const resp = await fetch(url, { ...init, headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${bearer}` } });
          return { status: resp.status, text: await resp.text() };
        },
        [`${PLATFORM_BASE}${p}`, init, bearer],
      );
    const created = await call('/sessions', { method: 'POST', body: JSON.stringify({ title: 'Talk', languages: ['fr'], thumbnail_id: null, media_mode: 'audio_video' }) });
    assert.equal(created.status, 200);
    const id = JSON.parse(created.text).session.id;
    assert.equal((await call(`/sessions/${id}`, { method: 'PATCH', body: JSON.stringify({ status: 'live' }) })).status, 204);
    assert.equal(JSON.parse((await call('/me/sessions')).text).sessions[0].status, 'live');
    assert.equal(JSON.parse((await call('/me/scheduled-content')).text).items[0].title, 'Sunday service');
    assert.equal((await call('/me/sessions', {}, makeToken({ user_id: 7 }))).status, 401);
    platform.failNext('GET', '/me/sessions', 503, { error: 'maintenance' });
    assert.deepEqual(await call('/me/sessions'), { status: 503, text: '{"error":"maintenance"}' });
    assert.equal((await call('/me/sessions')).status, 200);
  }));


// The program's cloud settings are shared by the tests: each test that saves one removes it again.
async function putCloud(changes) {
  const resp = await fetch(`${BASE}/api/settings/cloud`, {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(changes),
  });
  assert.equal(resp.status, 200, 'the program takes the cloud settings');
}

const engineSelect = (page, stage) => page.locator('#live-engines').getByRole('combobox', { name: stage, exact: true });
const optionText = (select, value) => select.locator(`option[value="${value}"]`).innerText();

test('Cloud services: a key saved by keyboard shows masked, never stays in the browser, and the Engines choice follows', () =>
  withPage({ guest: true }, async (page, context) => {
    const KEY = 'sk-browser-test-9c1d';
    try {
      await page.goto(`${BASE}/dashboard/liveSession`);
      const stt = engineSelect(page, 'Speech recognition');
      await stt.waitFor();
      // Without keys the first ready recogniser is chosen (the local one when its model is
      // installed, else the program's default), and Spitch is unavailable.
      const engines = await (await fetch(`${BASE}/api/engines`)).json();
      const firstReady = engines.stt.find((p) => p.ready)?.name ?? '';
      await page.waitForFunction((name) => document.querySelector('#live-engines select')?.value === name, firstReady);
      assert.equal(await optionText(stt, 'spitch'), 'Spitch — unavailable: no Spitch API key');

      const menuItem = page.locator('#menu-cloud-services');
      await menuItem.focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name: 'Cloud services' });
      await dialog.waitFor();
      const spitch = dialog.getByLabel('Spitch API key', { exact: true });
      await spitch.waitFor();
      assert.equal(await spitch.getAttribute('type'), 'password');
      // Tab stays inside the dialog.
      for (let i = 0; i < 30; i++) await page.keyboard.press('Tab');
      assert.ok(await dialog.evaluate((d) => d.contains(document.activeElement)), 'focus stays in the dialog');

      await spitch.fill(KEY);
      await dialog.getByRole('button', { name: 'Save', exact: true }).click();
      await dialog.getByText('Saved.').waitFor();
      await dialog.getByText('Set · ends in 9c1d').waitFor();
      assert.equal(await spitch.inputValue(), '');
      const kept = await page.evaluate(() => JSON.stringify([{ ...localStorage }, { ...sessionStorage }, document.cookie]));
      assert.ok(!kept.includes(KEY), 'the key is in no browser store');
      assert.ok(!(await context.cookies()).some((c) => c.value.includes(KEY)));

      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.ok(await menuItem.evaluate((b) => b === document.activeElement), 'focus returns to the menu item');

      // /api/engines was asked again: Spitch is ready and preselected for recognition, and the
      // languages it cannot hear are marked.
      await page.waitForFunction(() => document.querySelector('#live-engines select')?.value === 'spitch');
      const input = page.getByRole('combobox', { name: 'Input language', exact: true });
      await page.waitForFunction(() => [...document.querySelectorAll('option')].some((o) => o.value === 'fr-FR'));
      assert.match(await optionText(input, 'fr-FR'), /— not available with Spitch$/);
      assert.doesNotMatch(await optionText(input, 'yo-NG'), /not available/);

      // Remove takes it back.
      await menuItem.click();
      await dialog.getByRole('button', { name: 'Remove Spitch API key' }).click();
      await dialog.getByRole('button', { name: 'Save', exact: true }).click();
      await dialog.getByText('Saved.').waitFor();
      assert.equal(await dialog.getByLabel('Spitch API key', { exact: true }).getAttribute('aria-describedby').then((ids) =>
        page.evaluate((id) => document.getElementById(id).textContent, ids.split(' ')[0])), 'Not set');
      await dialog.getByRole('button', { name: 'Close', exact: true }).first().click();
      // Back to the first ready recogniser.
      await page.waitForFunction((name) => document.querySelector('#live-engines select')?.value === name, firstReady);
    } finally {
      await putCloud({ spitch_api_key: '' });
    }
  }));

test('Cloud services: the program\'s refusal of a file that is not a service account is shown, nothing saved', () =>
  withPage({ guest: true }, async (page) => {
    await page.goto(`${BASE}/dashboard`);
    await page.locator('#menu-cloud-services').click();
    const dialog = page.getByRole('dialog', { name: 'Cloud services' });
    await dialog.getByRole('button', { name: 'Choose JSON file…' }).waitFor();
    await dialog.locator('input[type="file"]').setInputFiles({
      name: 'not-an-account.json',
      mimeType: 'application/json',
      buffer: Buffer.from('{"type":"authorized_user"}'),
    });
    await dialog.getByText('Chosen: not-an-account.json').waitFor();
    await dialog.getByRole('button', { name: 'Save', exact: true }).click();
    const alert = dialog.getByRole('alert');
    await alert.waitFor();
    assert.match(await alert.innerText(), /service.account/i);
    const saved = await (await fetch(`${BASE}/api/settings/cloud`)).json();
    assert.equal(saved.google_service_account.set, false);
  }));

test('Engines: the offline engines are preselected and labelled, the choice is remembered and sent, a refusal is shown', () =>
  withPage({ guest: true }, async (page) => {
    await routeEngines(page, OFFLINE_ENGINES);
    let sent = null;
    await page.route('**/api/translation/start', async (route) => {
      sent = route.request().postDataJSON();
      await route.fulfill({ json: { status: 'error', message: 'translation engine: apertium cannot translate en-US into yo-NG' } });
    });
    await page.addInitScript(() =>
      localStorage.setItem('vernalux_language_settings', JSON.stringify({ inputLanguage: 'en-US', outputLanguages: ['yo-NG'] })),
    );
    await page.goto(`${BASE}/dashboard/liveSession`);
    await page.waitForFunction(() => document.querySelector('#live-engines select')?.value === 'pocketsphinx');
    const tts = engineSelect(page, 'Voice');
    assert.equal(await tts.inputValue(), 'espeak-ng');
    assert.equal(await optionText(tts, 'espeak-ng'), 'eSpeak NG');
    assert.equal(await tts.locator('option[value="espeak-ng"]').evaluate((o) => o.parentElement.label), 'Offline — reduced quality');
    assert.equal(await tts.locator('option[value="google"]').isDisabled(), true);
    assert.equal(await page.locator('#live-engines').getByText('Offline — reduced quality', { exact: true }).count(), 3);
    // Yoruba is not among Apertium's pairs: its chip says so.
    await page.getByRole('list', { name: 'Output languages' }).getByText('not available offline').waitFor();

    // A choice survives a reload through the local store.
    await engineSelect(page, 'Translation').selectOption('apertium');
    await page.reload();
    await page.waitForFunction(() => document.querySelector('#live-engines select')?.value === 'pocketsphinx');
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('vernalux_engines'))), { translation: 'apertium' });

    await page.locator('#tour-main-button').click();
    await page.getByText('translation engine: apertium cannot translate en-US into yo-NG').waitFor();
    assert.deepEqual([sent.stt_engine, sent.translation_engine, sent.tts_engine], ['pocketsphinx', 'apertium', 'espeak-ng']);
  }));

for (const lang of ['en', 'ar']) {
  test(`axe: no serious or critical violations on any page (${lang})`, async () => {
    const problems = [];
    for (const p of PAGES) {
      await withPage({ guest: p.guest, lang }, async (page) => {
        if (p.update) await routeUpdate(page, { state: 'ready', latest_version: '2.1.0', required: false });
        await p.before?.(page);
        await page.goto(`${BASE}${p.path}`);
        await page.waitForFunction((l) => document.documentElement.lang === l && document.querySelector('h1, h2'), lang);
        if (p.update) await page.locator('[aria-labelledby="update-title"]').waitFor();
        await p.after?.(page);
        problems.push(...(await axeProblems(page, p.path)));
      });
    }
    assert.deepEqual(problems, []);
  });
}

await runAndStop(tests, { auth, platform, program, browser });
