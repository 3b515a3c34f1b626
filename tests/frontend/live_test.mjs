// The live session screens in a real browser against the real program: a private PulseAudio
// server (two stereo sinks and a virtual microphone), fake Google speech services behind the
// program's "google" engines, the fake live platform behind the browser's routing, and a local
// SRT listener. Speech made with espeak-ng is played into the virtual microphone; what the
// program plays is read back from the sinks' monitors.
//   node --experimental-websocket tests/frontend/live_test.mjs <path to the vernalux binary> [name filter]
// (tests/frontend_live.sh adds the flag when the Node version needs it.)
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ACCOUNT, startFakeAuth } from './fake_auth.mjs';
import { routePlatform, startFakePlatform } from './fake_platform.mjs';
import { PLATFORM_BASE, launchChromium, openContext, run, skipUnlessReady } from './kit.mjs';
import { LIVE_TOOLS, deviceIndex, getJson, seedStores, speechMaker, startLiveStack } from './live_kit.mjs';
import { waitUntil } from './proc.mjs';
import { MIC, SINKS } from './pulse.mjs';
import { startSrtListener } from './srt.mjs';

const binary = process.argv[2];
skipUnlessReady(binary, { tools: LIVE_TOOLS });
if (typeof WebSocket !== 'function') {
  console.log('live_test: run it with node --experimental-websocket (tests/frontend_live.sh does)');
  process.exit(2);
}

const EXPECT_MS = 30_000; // generous: the machine may be loaded
const SOUND_MS = 45_000; // speech → recognition → translation → synthesis → playback
const LOUD = 0.02; // window RMS that is clearly sound (the fake's synthesis is a tone at RMS 0.21)
const QUIET = 0.002; // window RMS of a sink nothing plays on

const scratch = mkdtempSync(path.join(os.tmpdir(), 'vx-live-test-'));
const auth = await startFakeAuth();
const platform = await startFakePlatform();
let browser;
try {
  browser = await launchChromium();
} catch (e) {
  console.log(`start-up failed: ${e?.stack ?? e}`);
  await auth.stop();
  await platform.stop();
  rmSync(scratch, { recursive: true, force: true });
  console.log('0 passed, 1 failed');
  process.exit(1);
}

const { speak } = speechMaker(scratch);

// One live set-up per test: its own sound server, speech services and program (see
// `startLiveStack`), and a fresh browser context (guest unless `signedIn`) with `seed` stores
// (see `seedStores`). `fn` gets the page, the stack, the event channels the page opened ({ url,
// closed, messages }, in order) and `record(source)` (a recorder stopped at the end).
async function withLive(opts, fn) {
  const { sound = true, signedIn = false, seed = {}, lang = null, viewport } = opts;
  const stack = await startLiveStack({ binary, authUrl: auth.url, scratch, sound });
  const { pulse, google, program } = stack;
  let context;
  const recorders = [];
  try {
    const opened = await openContext(browser, {
      guest: !signedIn,
      lang,
      viewport,
      timeoutMs: EXPECT_MS,
      route: (c) => routePlatform(c, PLATFORM_BASE, platform),
    });
    context = opened.context;
    const { page, errors } = opened;
    await seedStores(context, program, seed);
    if (signedIn) await signIn(page, context, program);
    const sockets = [];
    page.on('websocket', (ws) => {
      if (!ws.url().endsWith('/ws/translation')) return;
      const s = { url: ws.url(), closed: false, messages: [] };
      ws.on('close', () => (s.closed = true));
      ws.on('framereceived', (f) => s.messages.push(f.payload));
      sockets.push(s);
    });
    const record = (source) => {
      const rec = pulse.record(source);
      recorders.push(rec);
      return rec;
    };
    await fn({ page, context, pulse, google, program, sockets, record });
    assert.deepEqual(errors, [], 'uncaught errors in the page');
  } catch (e) {
    e.message += `\n--- program log (last lines) ---\n${program.log().split('\n').slice(-25).join('\n')}`;
    throw e;
  } finally {
    for (const rec of recorders) await rec.stop();
    await context?.close();
    await stack.stop();
  }
}

// Signs in with the fake sign-in service's account; the platform fake accepts its token.
async function signIn(page, context, program) {
  await page.goto(`${program.url}/login`);
  await page.getByLabel('Enter your username').fill(ACCOUNT.username);
  await page.getByLabel('Enter Password').fill(ACCOUNT.password);
  await page.getByRole('button', { name: 'Login', exact: true }).click();
  await page.waitForURL((u) => u.pathname === '/dashboard');
  const token = (await context.cookies()).find((c) => c.name === 'auth-token')?.value;
  assert.ok(token, 'signed in');
  platform.acceptToken(token);
}

const pathOf = (page) => new URL(page.url()).pathname;
const waitPath = (page, p) => page.waitForURL((u) => u.pathname === p, { timeout: EXPECT_MS });

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test('the program alone: speech into the virtual microphone gives a transcript and its translation on the event channel, the translation sounds on the chosen sink only, and an SRT output reaches a local listener', () =>
  withLive({}, async ({ pulse, google, program, record }) => {
    const speakers = record('speakers.monitor');
    const headphones = record('headphones.monitor');
    const messages = [];
    const ws = new WebSocket(`${program.url.replace(/^http/, 'ws')}/ws/translation`);
    ws.onmessage = (e) => messages.push(JSON.parse(e.data));
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = reject;
    });
    let srt;
    try {
      const start = await fetch(`${program.url}/api/translation/start`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
          audio_source: { mode: 'microphone', device_index: await deviceIndex(program, 'input', MIC.description), app_pid: null, app_name: null, app_volume: 1, mic_volume: 1, input_channels: [1, 3, 5] },
          languages: { input_language: 'en-US', output_channels: [{ language: 'fr-FR', device_index: await deviceIndex(program, 'output', SINKS.speakers), channel_indices: null }] },
          pipeline_mode: 'rti',
          stt_engine: 'google',
        }),
      });
      assert.deepEqual(await start.json(), { message: 'started', status: 'success' });
      const before = Date.now();
      await speak(pulse);
      const translated = await waitUntil(() => messages.find((m) => m.type === 'translation'), 'a translation on the event channel', SOUND_MS);
      const heard = google.heard()[0];
      assert.ok(heard, 'the speech reached recognition');
      const types = messages.filter((m) => m.type !== 'ping').map((m) => `${m.type}: ${m.content}`);
      assert.deepEqual(types.slice(0, 2), [`transcript: ${heard.transcript}`, `translation: [fr] ${heard.transcript}`]);
      assert.ok(translated);
      await speakers.waitForSound(LOUD, SOUND_MS, before);
      assert.ok(headphones.loudest(before) < QUIET, `nothing on the other sink (loudest ${headphones.loudest(before)})`);

      srt = await startSrtListener();
      const srtStart = await fetch(`${program.url}/api/srt/start`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ language: 'fr-FR', srt_url: srt.url('s1-fr'), passphrase: '' }),
      });
      assert.deepEqual(await srtStart.json(), { language: 'fr-FR', status: 'success' });
      await speak(pulse, 'This sentence goes out over the stream.');
      await srt.waitForData(16 * 1024, SOUND_MS);
      const streams = await srt.probe();
      assert.deepEqual(streams.map((s) => [s.codec_type, s.codec_name, Number(s.sample_rate), s.channels]), [['audio', 'aac', 24000, 1]]);
      assert.deepEqual(await getJson(program, '/api/srt/status'), { active_streams: ['fr-FR'] });
    } finally {
      ws.close();
      await fetch(`${program.url}/api/translation/stop`, { method: 'POST' });
      await srt?.stop();
    }
  }));


const only = process.argv[3];
let ok = false;
try {
  ok = await run(tests, { only });
} finally {
  await browser.close();
  await auth.stop();
  await platform.stop();
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(ok ? 0 : 1);
