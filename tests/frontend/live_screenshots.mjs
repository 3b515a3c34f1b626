// Screenshots of the live session screens in each state — the Audio Settings dialog of the set-up
// step, the live page idle, playing with segments and paused, the session summary, and the
// language-and-output page — in English and Arabic at 1280×800 and 900×600, into
// frontend/screenshots/live-<state>-<lang>-<width>x<height>.png. One real session (private sound
// server, fake speech services) is driven through the states; the language is switched with the
// frame's language picker so the page keeps its state.
//   node --experimental-websocket tests/frontend/live_screenshots.mjs build/cmd/vernalux/vernalux
import { openContext, skipUnlessReady } from './kit.mjs';
import { LIVE_TOOLS, liveScreenshots, seedStores, setLanguage, speechMaker } from './live_kit.mjs';
import { waitUntil } from './proc.mjs';
import { MIC, SINKS } from './pulse.mjs';

const binary = process.argv[2];
skipUnlessReady(binary, { tools: LIVE_TOOLS });
const VIEWPORTS = [{ width: 1280, height: 800 }, { width: 900, height: 600 }];

await liveScreenshots(binary, {}, async ({ stack: { program, pulse, google }, browser, scratch, save }) => {
  const { speak } = speechMaker(scratch);

  // fullPage: the whole page from the top (the live page's cards and its Live Output together).
  async function shoot(page, state, { fullPage = false } = {}) {
    for (const lang of ['en', 'ar']) {
      await setLanguage(page, lang);
      for (const viewport of VIEWPORTS) {
        await page.setViewportSize(viewport);
        await page.evaluate(() => document.fonts.ready);
        await page.waitForTimeout(300); // layout after the resize
        await save(page, `live-${state}-${lang}-${viewport.width}x${viewport.height}`, { fullPage });
      }
    }
    await setLanguage(page, 'en');
  }

  const { context, page } = await openContext(browser, { guest: true, lang: 'en' });
  await seedStores(context, program, { languages: { inputLanguage: 'en-US', outputLanguages: ['fr-FR'] }, mode: 'conversation' });
  await page.goto(`${program.url}/dashboard/audioSourceSelection`);
  const dialog = page.getByRole('dialog', { name: /Audio Settings/ });
  await dialog.waitFor();
  const speaker = dialog.getByRole('combobox', { name: 'Speaker', exact: true });
  await speaker.locator('option', { hasText: SINKS.speakers }).waitFor({ state: 'attached' });
  await shoot(page, 'dialog');

  await speaker.selectOption({ label: SINKS.speakers });
  await dialog.getByRole('combobox', { name: 'Microphone', exact: true }).selectOption({ label: MIC.description });
  await dialog.getByRole('button', { name: 'Apply Changes' }).click();
  await page.getByRole('heading', { name: 'Live Translation' }).waitFor();
  await shoot(page, 'idle', { fullPage: true });

  await page.getByRole('button', { name: 'Start translating' }).click();
  await page.getByText('1 output active · Tap to pause').waitFor();
  for (const text of ['Hello everyone and welcome to the meeting', 'Please take your seats, we start in a minute.']) {
    const n = google.heard().length;
    await speak(pulse, text);
    const heard = await waitUntil(() => google.heard()[n], 'the speech to reach recognition', 45_000);
    await page.getByText(`[fr] ${heard.transcript}`, { exact: true }).waitFor({ timeout: 45_000 });
  }
  await shoot(page, 'playing', { fullPage: true });

  await page.getByRole('button', { name: 'Pause' }).click();
  await page.getByText('Paused · Tap to resume').waitFor();
  await shoot(page, 'paused', { fullPage: true });

  await page.getByRole('button', { name: 'End Session' }).click();
  await page.getByRole('dialog', { name: 'Session Summary' }).waitFor();
  await shoot(page, 'summary');

  await page.goto(`${program.url}/dashboard/languageOutputSettings`);
  await page.getByRole('heading', { name: 'Language & Output Settings' }).waitFor();
  await page.getByText(/^Using output device: /).waitFor();
  await shoot(page, 'language-output', { fullPage: true });
  await context.close();
});
