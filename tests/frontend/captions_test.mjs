// The caption page for OBS browser sources in a real browser against the real program: a private
// PulseAudio server with a virtual microphone, fake Google speech services, and a session with
// two output languages. Speech made with espeak-ng reaches /captions?lang=... as that language's
// line only; the page stays transparent, fades a line after 8 s without text, and finds the
// program again after a restart.
//   node --experimental-websocket tests/frontend/captions_test.mjs <path to the vernalux binary> [name filter]
// (tests/node_test.sh adds the flag when the Node version needs it.)
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startFakeAuth } from './fake_auth.mjs';
import { axeProblems, launchChromium, openContext, run, skipUnlessReady, startOrFail } from './kit.mjs';
import { LIVE_TOOLS, deviceIndex, speechMaker, startLiveStack } from './live_kit.mjs';
import { waitUntil } from './proc.mjs';
import { MIC, SINKS } from './pulse.mjs';

const binary = process.argv[2];
skipUnlessReady(binary, { tools: LIVE_TOOLS });

const EXPECT_MS = 30_000; // generous: the machine may be loaded
const SOUND_MS = 45_000; // speech → recognition → translation → caption
const FADE_MS = 8000;

const scratch = mkdtempSync(path.join(os.tmpdir(), 'vx-captions-test-'));
const auth = await startFakeAuth();
const browser = await startOrFail(launchChromium, async () => {
  await auth.stop();
  rmSync(scratch, { recursive: true, force: true });
});
const { speak } = speechMaker(scratch);

async function startSession(program, outputs) {
  const speakers = await deviceIndex(program, 'output', SINKS.speakers);
  const r = await fetch(`${program.url}/api/translation/start`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      audio_source: { mode: 'microphone', device_index: await deviceIndex(program, 'input', MIC.description) },
      languages: { input_language: 'en-US', output_channels: outputs.map((language) => ({ language, device_index: speakers, channel_indices: null })) },
      pipeline_mode: 'rti',
      stt_engine: 'google',
    }),
  });
  assert.deepEqual(await r.json(), { message: 'started', status: 'success' });
}

// Opens a caption page and notes, with the page's own clock, when each line appeared and when
// the lines began to fade.
async function openCaptions(program, search) {
  const { context, page, errors } = await openContext(browser, { timeoutMs: EXPECT_MS, viewport: { width: 1920, height: 200 } });
  await context.addInitScript(() => {
    window.__captions = { added: [], faded: [], opens: 0 };
    const Socket = window.WebSocket;
    window.WebSocket = class extends Socket {
      constructor(...args) {
        super(...args);
        this.addEventListener('open', () => (window.__captions.opens += 1));
      }
    };
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (n.nodeType !== Node.ELEMENT_NODE) continue;
          for (const p of n.matches('p') ? [n] : n.querySelectorAll('p')) {
            if (p.closest('[role="log"]')) window.__captions.added.push({ text: p.textContent, at: performance.now() });
          }
        }
        if (r.type === 'attributes' && r.target.dataset?.faded === 'true') window.__captions.faded.push(performance.now());
      }
    }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-faded'] });
  });
  await page.goto(`${program.url}/captions${search}`);
  await waitOpened(page, 1);
  return { context, page, errors };
}

// Waits until the page's caption channel has opened `n` times.
const waitOpened = (page, n) => page.waitForFunction((k) => window.__captions.opens >= k, n, { timeout: EXPECT_MS });

const shownLines = (page) => page.evaluate(() => [...document.querySelectorAll('[role="log"] p')].map((p) => p.textContent));

async function waitForLine(page, text) {
  await page.locator('[role="log"] p', { hasText: text }).waitFor({ timeout: SOUND_MS });
}

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test('two output languages: each caption page shows its own language only, on a transparent page; a line fades after 8 s without text; the page finds the program again after a restart', async () => {
  const stack = await startLiveStack({ binary, authUrl: auth.url, scratch });
  const { pulse, google } = stack;
  const pages = [];
  try {
    const fr = await openCaptions(stack.program, '?lang=fr-FR');
    const de = await openCaptions(stack.program, '?lang=DE&lines=1&bg=1a1a1a');
    pages.push(fr, de);
    for (const el of ['html', 'body']) {
      assert.equal(await fr.page.evaluate((s) => getComputedStyle(document.querySelector(s)).backgroundColor, el), 'rgba(0, 0, 0, 0)', `${el} is transparent`);
    }

    await startSession(stack.program, ['fr-FR', 'de-DE']);
    await speak(pulse);
    const heard = await waitUntil(() => google.heard()[0], 'the speech to reach recognition', SOUND_MS);
    await waitForLine(fr.page, `[fr] ${heard.transcript}`);
    await waitForLine(de.page, `[de] ${heard.transcript}`);
    // Only the page's own language: no transcript, no other language's translation.
    const onlyOwn = async (page, tag) => {
      const lines = await shownLines(page);
      assert.ok(lines.length > 0 && lines.every((l) => l.startsWith(`[${tag}] `)), JSON.stringify(lines));
    };
    await onlyOwn(fr.page, 'fr');
    await onlyOwn(de.page, 'de');
    assert.equal(await de.page.evaluate(() => getComputedStyle(document.querySelector('[role="log"] > div')).backgroundColor), 'rgb(26, 26, 26)');

    // axe on the page with a caption box, while its line shows.
    const problems = await axeProblems(de.page, 'captions bg');
    assert.deepEqual(problems, []);

    // 8 s after its line came, with nothing new, the line fades out.
    await fr.page.waitForFunction(() => window.__captions.faded.length > 0, null, { timeout: FADE_MS + EXPECT_MS });
    const { added, faded } = await fr.page.evaluate(() => window.__captions);
    const last = added.filter((a) => a.at < faded[0]).at(-1);
    assert.ok(faded[0] - last.at >= FADE_MS - 50, `faded ${Math.round(faded[0] - last.at)} ms after the last line`);
    await fr.page.waitForFunction(() => getComputedStyle(document.querySelector('[role="log"] > div')).opacity === '0');

    // The program goes away and comes back on the same address: the pages reconnect by themselves.
    await fetch(`${stack.program.url}/api/translation/stop`, { method: 'POST' });
    await stack.stopProgram();
    await fr.page.waitForTimeout(1500); // a reconnect or two fails meanwhile
    await stack.startProgramAgain();
    await startSession(stack.program, ['fr-FR', 'de-DE']);
    for (const { page } of pages) await waitOpened(page, 2);
    const n = google.heard().length;
    await speak(pulse, 'Please take your seats, we start in a minute.');
    const again = await waitUntil(() => google.heard()[n], 'the speech to reach recognition', SOUND_MS);
    await waitForLine(fr.page, `[fr] ${again.transcript}`);
    await waitForLine(de.page, `[de] ${again.transcript}`);
    await onlyOwn(fr.page, 'fr');
    assert.ok(!(await shownLines(fr.page)).includes(`[fr] ${heard.transcript}`), 'the faded line is gone');
    // Nothing but captions on the video: no error or status text, only the hidden heading.
    for (const { page } of pages) {
      const other = await page.evaluate(() =>
        [...document.body.querySelectorAll('*')]
          .filter((el) => el.children.length === 0 && el.textContent.trim() !== '' && !el.closest('[role="log"]'))
          .map((el) => `${el.tagName} ${getComputedStyle(el).clipPath} ${el.textContent}`),
      );
      assert.deepEqual(other, ['H1 inset(50%) Live captions']);
    }
    for (const { errors } of pages) assert.deepEqual(errors, [], 'uncaught errors in the page');
  } catch (e) {
    if (e instanceof Error) e.stack = `${e.stack}\n--- program log (last lines) ---\n${stack.program.log().split('\n').slice(-25).join('\n')}`;
    throw e;
  } finally {
    for (const { context } of pages) await context.close();
    await stack.stop();
  }
});

test('without lang, a browser window shows help and a browser source shows nothing; axe finds nothing serious', async () => {
  const stack = await startLiveStack({ binary, authUrl: auth.url, scratch, sound: false });
  try {
    const { context, page, errors } = await openContext(browser, { timeoutMs: EXPECT_MS });
    try {
      await page.goto(`${stack.program.url}/captions`);
      await page.getByRole('heading', { name: 'Live captions' }).waitFor();
      await page.getByText(`${stack.program.url}/captions?lang=fr-FR`).waitFor();
      assert.deepEqual(await axeProblems(page, 'captions help'), []);
      await context.addInitScript(() => (window.obsstudio = { pluginVersion: 'test' }));
      await page.reload();
      await page.locator('main').waitFor({ state: 'attached' });
      assert.equal(await page.evaluate(() => document.body.innerText.trim()), '');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  } finally {
    await stack.stop();
  }
});

let ok = false;
try {
  ok = await run(tests, { only: process.argv[3] });
} finally {
  await browser.close();
  await auth.stop();
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(ok ? 0 : 1);
