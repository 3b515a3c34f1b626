// Screenshots of the caption page and of the live page's caption addresses, into
// frontend/screenshots/: the caption page (captions-<look>-<lang>.png, 1920x200) with English and
// Arabic captions over a dark and a light picture, plain and with a caption box, its help in an
// ordinary window (captions-help-<lang>-<w>x<h>.png), and the live page's stream details in
// stream mode (live-captions-<lang>-<w>x<h>.png) in English and Arabic at 1280x800 and 900x600.
// The caption channel is played by the browser's routing, so any text can be shown.
//   node --experimental-websocket tests/frontend/captions_screenshots.mjs build/cmd/vernalux/vernalux
import { openContext, skipUnlessReady } from './kit.mjs';
import { liveScreenshots, seedStores, setLanguage } from './live_kit.mjs';

const binary = process.argv[2];
skipUnlessReady(binary);

// Stand-ins for a stream's video behind the transparent page.
const BACKDROPS = {
  dark: 'linear-gradient(160deg, #0b1020 0%, #22304a 45%, #5a4a3a 70%, #101010 100%)',
  light: 'linear-gradient(160deg, #ffffff 0%, #dfe8f1 40%, #f7f1d5 75%, #ffffff 100%)',
};
const LINES = {
  en: ['[en] Good morning everyone, and welcome to the meeting.', '[en] Please take your seats, we start in a minute.'],
  ar: ['صباح الخير جميعًا، ومرحبًا بكم في الاجتماع.', 'من فضلكم اجلسوا، سنبدأ بعد دقيقة.'],
};
const CODES = { en: 'en-US', ar: 'ar-XA' };

async function captionPage(browser, program, search, lines, language) {
  const { context, page } = await openContext(browser, { viewport: { width: 1920, height: 200 } });
  await page.routeWebSocket(/\/ws\/captions$/, (ws) => {
    lines.forEach((text, i) => setTimeout(() => ws.send(JSON.stringify({ type: 'caption', language, text, segment: i + 1 })), 100 * (i + 1)));
  });
  await page.goto(`${program.url}/captions${search}`);
  await page.locator('[role="log"] p', { hasText: lines.at(-1) }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  return { context, page };
}

async function backdrop(page, look) {
  await page.evaluate((bg) => {
    let el = document.getElementById('shot-backdrop');
    if (!el) {
      el = document.createElement('div');
      el.id = 'shot-backdrop';
      el.style.cssText = 'position:fixed;inset:0;z-index:-1';
      document.body.prepend(el);
    }
    el.style.background = bg;
  }, BACKDROPS[look]);
}

await liveScreenshots(binary, { sound: false }, async ({ stack: { program }, browser, save }) => {
  for (const lang of ['en', 'ar']) {
    for (const [name, search] of [
      ['plain', `?lang=${CODES[lang]}`],
      ['box', `?lang=${lang}&bg=000000a0&size=48`],
      ['start', `?lang=${CODES[lang]}&align=start&lines=1`],
    ]) {
      const { context, page } = await captionPage(browser, program, search, LINES[lang], CODES[lang]);
      for (const look of ['dark', 'light']) {
        await backdrop(page, look);
        await save(page, `captions-${name}-${look}-${lang}`);
      }
      await context.close();
    }
    for (const viewport of [{ width: 1280, height: 800 }, { width: 900, height: 600 }]) {
      const { context, page } = await openContext(browser, { viewport, lang });
      await page.goto(`${program.url}/captions`);
      await page.locator('h1').waitFor();
      await save(page, `captions-help-${lang}-${viewport.width}x${viewport.height}`);
      await context.close();
    }
  }

  const { context, page } = await openContext(browser, { guest: true, lang: 'en' });
  await seedStores(context, program, { audio: false, languages: { inputLanguage: 'en-US', outputLanguages: ['fr-FR', 'de-DE'] }, mode: 'stream' });
  await page.goto(`${program.url}/dashboard/liveSession`);
  await page.getByRole('heading', { name: 'Live Translation' }).waitFor();
  for (const lang of ['en', 'ar']) {
    await setLanguage(page, lang);
    for (const viewport of [{ width: 1280, height: 800 }, { width: 900, height: 600 }]) {
      await page.setViewportSize(viewport);
      await page.waitForTimeout(300);
      const block = page.locator('input[value*="/captions?lang=fr-FR"]').locator('xpath=ancestor::*[@role="group"][1]');
      await block.scrollIntoViewIfNeeded();
      await save(page, `live-captions-${lang}-${viewport.width}x${viewport.height}`);
    }
  }
  await context.close();
});
