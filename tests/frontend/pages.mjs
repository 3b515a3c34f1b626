import { routeScheduleFixture, scheduleShown } from './schedule_fixture.mjs';
import { HOME_PAGES } from './home_pages.mjs';
import { PLATFORM_BASE } from './kit.mjs';
import { chooseLanguages, fillDetails, openWizard, primaryButton, wizardDialog } from './wizard_steps.mjs';

// Every page of the interface, for the accessibility checks and the screenshots. `guest`: opened
// in guest mode; `update`: with the update notice showing; `before(page)`: set-up before the page
// loads (stores, routed replies); `after(page)`: steps once it is shown (opening a dialog).
export const PAGES = [
  { path: '/', name: 'welcome' },
  { path: '/login', name: 'login' },
  { path: '/signup', name: 'signup' },
  { path: '/onboarding/step-1', name: 'onboarding-step-1' },
  { path: '/onboarding/step-2', name: 'onboarding-step-2' },
  // The success page moves on to the dashboard after two seconds: its clock is held so that the
  // checks see the page itself.
  { path: '/success', name: 'success', before: (page) => page.clock.install() },
  { path: '/dashboard', name: 'dashboard', guest: true, update: true },
  { path: '/dashboard/audioSourceSelection', name: 'audio-source-selection', guest: true },
  { path: '/dashboard/liveSession', name: 'live-session', guest: true },
  { path: '/dashboard/languageOutputSettings', name: 'language-output-settings', guest: true },
  { path: '/dashboard/schedule', name: 'schedule', guest: true },
  // The scheduling page with sessions and videos (the platform's replies answered in the
  // browser): its sessions table, its video cards, the options menu and the edit dialog.
  { path: '/dashboard/schedule', name: 'schedule-sessions', guest: true, before: routeScheduleFixture, after: scheduleShown },
  {
    path: '/dashboard/schedule',
    name: 'schedule-videos',
    guest: true,
    before: routeScheduleFixture,
    after: async (page) => {
      await scheduleShown(page);
      await page.getByRole('tab').nth(1).click();
      await scheduleShown(page);
      await page.waitForFunction(() => [...document.images].every((i) => i.complete));
    },
  },
  {
    path: '/dashboard/schedule',
    name: 'schedule-edit',
    guest: true,
    before: routeScheduleFixture,
    after: async (page) => {
      await scheduleShown(page);
      await page.locator('button[aria-haspopup="menu"]').last().click();
      await page.getByRole('menuitem').first().click();
      await page.getByRole('dialog').waitFor();
    },
  },
  // The scheduling wizard on the filled scheduling page, one entry per step, and its question
  // about a start less than an hour from the fixture's Sunday service.
  ...wizardPages(),
  { path: '/dashboard/channel', name: 'channel', guest: true },
  { path: '/dashboard/pricing', name: 'pricing', guest: true },
  { path: '/no/such/page', name: 'not-found' },
  // The engine choice with only the local engines ready, and languages they cannot serve chosen.
  {
    path: '/dashboard/liveSession',
    name: 'live-session-engines',
    guest: true,
    before: async (page) => {
      await quietTour(page);
      await routeEngines(page);
      await page.addInitScript(() =>
        localStorage.setItem('vernalux_language_settings', JSON.stringify({ inputLanguage: 'en-US', outputLanguages: ['fr-FR', 'yo-NG'] })),
      );
    },
    after: async (page) => {
      await page.locator('#live-engines').scrollIntoViewIfNeeded();
      await page.locator('#live-engines select:not([disabled])').first().waitFor();
    },
  },
  {
    path: '/dashboard',
    name: 'settings-engines',
    guest: true,
    before: async (page) => {
      await quietTour(page);
      await routeEngines(page);
    },
    after: async (page) => {
      await openFromMenu(page, 'menu-settings');
      const engines = page.getByRole('dialog').locator('select:not([disabled])').last();
      await engines.waitFor();
      await engines.scrollIntoViewIfNeeded();
    },
  },
  {
    path: '/dashboard',
    name: 'cloud-services',
    guest: true,
    before: async (page) => {
      await quietTour(page);
      await page.route('**/api/settings/cloud', (route) =>
        route.request().method() === 'GET' ? route.fulfill({ json: SAVED_CLOUD_SETTINGS }) : route.continue(),
      );
    },
    after: async (page) => {
      await openFromMenu(page, 'menu-cloud-services');
      await page.getByRole('dialog').locator('input[type="password"]').first().waitFor();
    },
  },
  ...HOME_PAGES,
];

// What a machine without cloud keys, with the local engines installed, answers.
export const OFFLINE_ENGINES = {
  stt: [
    { name: 'google', ready: false, local: false, reason: 'no Google credentials' },
    { name: 'spitch', ready: false, local: false, reason: 'no Spitch API key', languages: ['en', 'ha', 'ig', 'yo', 'am', 'pcm'] },
    { name: 'pocketsphinx', ready: true, local: true, languages: ['en'] },
  ],
  translation: [
    { name: 'google', ready: false, local: false, reason: 'no Google credentials' },
    { name: 'openai', ready: false, local: false, reason: 'no OpenAI API key' },
    { name: 'spitch', ready: false, local: false, reason: 'no Spitch API key' },
    {
      name: 'apertium',
      ready: true,
      local: true,
      languages: ['ca', 'en', 'es', 'gl'],
      pairs: ['ca-en', 'en-ca', 'en-es', 'en-gl', 'es-en', 'gl-en'],
    },
  ],
  tts: [
    { name: 'google', ready: false, local: false, reason: 'no Google credentials' },
    { name: 'azure', ready: false, local: false, reason: 'no Azure Speech key and region' },
    { name: 'elevenlabs', ready: false, local: false, reason: 'no ElevenLabs API key' },
    { name: 'espeak-ng', ready: true, local: true, languages: ['en', 'es', 'fr', 'de', 'zh'] },
  ],
};

// Cloud settings with every kind of entry: saved, from the environment, not set.
export const SAVED_CLOUD_SETTINGS = {
  spitch_api_key: { set: true, last4: 'wxyz', source: 'settings' },
  openai_api_key: { set: true, last4: '9f3k', source: 'environment' },
  elevenlabs_api_key: { set: false },
  azure_speech_key: { set: true, last4: 'a1b2', source: 'settings' },
  azure_speech_region: { set: true, value: 'westeurope', source: 'settings' },
  google_service_account: { set: true, client_email: 'vernalux@example-project.iam.gserviceaccount.com', source: 'settings' },
};

export async function routeEngines(page, reply = OFFLINE_ENGINES) {
  await page.route('**/api/engines', (route) => route.fulfill({ json: reply }));
}

// The guided tour counts as seen, so that its overlay does not take the clicks.
export async function quietTour(page) {
  await page.addInitScript(() => {
    localStorage.setItem('vernalux_walkthrough_home_seen', 'true');
    localStorage.setItem('vernalux_walkthrough_live_seen', 'true');
  });
}

// Opens a dialog from the side menu (the narrow layout first opens the menu).
export async function openFromMenu(page, id) {
  const item = page.locator(`#${id}`);
  if (!(await item.isVisible())) await page.locator('header button').first().click();
  await item.click();
  await page.getByRole('dialog').waitFor();
}

const DAY = 86_400_000;

// The wizard's steps as pages: each opens the wizard and walks up to its step.
function wizardPages() {
  const before = async (page) => {
    await routeScheduleFixture(page);
    await page.route(`${PLATFORM_BASE}/sessions`, (route) =>
      route.fulfill({
        headers: { 'access-control-allow-origin': '*', 'access-control-allow-headers': 'authorization, content-type' },
        json: { session: { id: 'sess-new', title: 'Youth night', languages: ['fr'], status: 'pending', created_at: new Date().toISOString() }, stream_keys: [] },
      }),
    );
  };
  const details = async (page, startMs = Date.now() + 3 * DAY) => {
    await scheduleShown(page);
    await openWizard(page);
    await fillDetails(page, { title: 'Youth night', description: 'Worship and teaching for the youth group.', startMs, repeat: [4] });
  };
  const languages = async (page) => {
    await details(page);
    await primaryButton(page).click();
    await chooseLanguages(page, 2);
  };
  const review = async (page) => {
    await languages(page);
    await primaryButton(page).click();
    await wizardDialog(page).locator('[aria-current="step"]').filter({ hasText: '3' }).waitFor();
  };
  const page = (name, after) => ({ path: '/dashboard/schedule', name: `schedule-wizard-${name}`, guest: true, before, after });
  return [
    page('details', (p) => details(p)),
    page('overlap', async (p) => {
      // The fixture's Sunday service starts 20 hours from now: 30 minutes later overlaps.
      await details(p, Date.now() + 20.5 * 3_600_000);
      await p.getByRole('dialog').nth(1).waitFor();
    }),
    page('languages', languages),
    page('review', review),
    page('confirm', async (p) => {
      await review(p);
      await primaryButton(p).click();
      await wizardDialog(p).locator('[role="status"]').waitFor();
    }),
  ];
}
