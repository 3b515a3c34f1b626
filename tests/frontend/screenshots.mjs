// Screenshots of every page in English and Arabic, at 900×600 and 1280×800, into
// frontend/screenshots/<page>-<lang>-<width>x<height>.png.
//   node tests/frontend/screenshots.mjs build/cmd/vernalux/vernalux [page name filter]
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { startFakeAuth } from './fake_auth.mjs';
import { FRONTEND, launchChromium, skipUnlessReady, startProgram } from './kit.mjs';
import { PAGES } from './pages.mjs';

const binary = process.argv[2];
const only = process.argv[3];
skipUnlessReady(binary);
const out = path.join(FRONTEND, 'screenshots');
mkdirSync(out, { recursive: true });

const auth = await startFakeAuth();
const program = await startProgram(binary, auth.url);
const browser = await launchChromium();
let written = 0;
try {
  for (const lang of ['en', 'ar']) {
    for (const viewport of [{ width: 900, height: 600 }, { width: 1280, height: 800 }]) {
      for (const p of PAGES.filter((e) => !only || e.name.includes(only))) {
        const context = await browser.newContext({ viewport });
        await context.addInitScript((l) => localStorage.setItem('ui-locale', l), lang);
        if (p.guest) await context.addInitScript(() => sessionStorage.setItem('guest-mode', '1'));
        const page = await context.newPage();
        if (p.update) {
          await page.route('**/api/app-update', (route) =>
            route.fulfill({ json: { state: 'ready', latest_version: '2.1.0', required: false, release_notes: 'Faster start-up.' } }),
          );
        }
        await p.before?.(page);
        await page.goto(`${program.url}${p.path}`);
        await page.waitForFunction((l) => document.documentElement.lang === l && document.querySelector('h1, h2'), lang);
        if (p.update) await page.locator('[aria-labelledby="update-title"]').waitFor();
        await p.after?.(page);
        if (p.path === '/onboarding/step-2') {
          await page.waitForFunction(() => !document.querySelector('#onboarding-language')?.disabled);
        }
        await page.evaluate(() => document.fonts.ready);
        const file = path.join(out, `${p.name}-${lang}-${viewport.width}x${viewport.height}.png`);
        await page.screenshot({ path: file });
        written += 1;
        await context.close();
      }
    }
  }
  console.log(`${written} screenshots in ${out}`);
} finally {
  await browser.close();
  await program.stop();
  await auth.stop();
}
