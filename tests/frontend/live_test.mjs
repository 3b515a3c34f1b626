// The live session screens in a real browser against the real program: a private PulseAudio
// server (two stereo sinks and a virtual microphone), fake Google speech services behind the
// program's "google" engines, the fake live platform behind the browser's routing, and a local
// SRT listener. Speech made with espeak-ng is played into the virtual microphone; what the
// program plays is read back from the sinks' monitors.
//   node --experimental-websocket tests/frontend/live_test.mjs <path to the vernalux binary> [name filter]
// (tests/node_test.sh adds the flag when the Node version needs it.)
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ACCOUNT, startFakeAuth } from './fake_auth.mjs';
import { routePlatform, startFakePlatform } from './fake_platform.mjs';
import { PLATFORM_BASE, axeProblems, launchChromium, openContext, run, skipUnlessReady, startOrFail } from './kit.mjs';
import { LIVE_TOOLS, deviceIndex, getJson, seedStores, setLanguage, speechMaker, startLiveStack } from './live_kit.mjs';
import { waitUntil } from './proc.mjs';
import { MIC, SINKS } from './pulse.mjs';
import { startSrtListener } from './srt.mjs';

const binary = process.argv[2];
skipUnlessReady(binary, { tools: LIVE_TOOLS });
if (typeof WebSocket !== 'function') {
  console.log('live_test: run it with node --experimental-websocket (tests/node_test.sh does)');
  process.exit(2);
}

const EXPECT_MS = 30_000; // generous: the machine may be loaded
const SOUND_MS = 45_000; // speech → recognition → translation → synthesis → playback
const LOUD = 0.02; // window RMS that is clearly sound (the fake's synthesis is a tone at RMS 0.21)
const QUIET = 0.002; // window RMS of a sink nothing plays on

const scratch = mkdtempSync(path.join(os.tmpdir(), 'vx-live-test-'));
const auth = await startFakeAuth();
const platform = await startFakePlatform();
const browser = await startOrFail(launchChromium, async () => {
  await auth.stop();
  await platform.stop();
  rmSync(scratch, { recursive: true, force: true });
});

const { speak, wav } = speechMaker(scratch);

// One live set-up per test: its own sound server, speech services and program (see
// `startLiveStack`), and a fresh browser context (guest unless `signedIn`) with `seed` stores
// (see `seedStores`). `fn` gets the page, the stack, the event channels the page opened ({ url,
// open, closed, messages }, in order) and `record(source)` (a recorder stopped at the end).
async function withLive(opts, fn) {
  const { sound = true, signedIn = false, seed = {}, lang = null, viewport, micBrowser = false } = opts;
  const stack = await startLiveStack({ binary, authUrl: auth.url, scratch, sound });
  const { pulse, google, program } = stack;
  let context;
  let ownBrowser;
  const recorders = [];
  try {
    // micBrowser: a browser of its own whose default microphone is the virtual one (the page's
    // own level metering records it), with the permission granted.
    if (micBrowser) {
      ownBrowser = await launchChromium({ env: { ...process.env, ...pulse.env }, args: ['--use-fake-ui-for-media-stream'] });
    }
    const opened = await openContext(ownBrowser ?? browser, {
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
    // The page's event channels, watched through the browser's own network events: "open" turns
    // true when the program has answered the handshake; from then on the program sends every
    // event to the channel (on a loaded machine the page's socket exists well before that).
    const sockets = [];
    const byRequest = new Map();
    const cdp = await context.newCDPSession(page);
    cdp.on('Network.webSocketCreated', ({ requestId, url }) => {
      if (!url.endsWith('/ws/translation')) return;
      const s = { url, open: false, closed: false, messages: [] };
      byRequest.set(requestId, s);
      sockets.push(s);
    });
    cdp.on('Network.webSocketHandshakeResponseReceived', ({ requestId, response }) => {
      const s = byRequest.get(requestId);
      if (s && response.status === 101) s.open = true;
    });
    cdp.on('Network.webSocketFrameReceived', ({ requestId, response }) => byRequest.get(requestId)?.messages.push(response.payloadData));
    cdp.on('Network.webSocketClosed', ({ requestId }) => {
      const s = byRequest.get(requestId);
      if (s) s.closed = true;
    });
    await cdp.send('Network.enable');
    const record = (source, opts) => {
      const rec = pulse.record(source, opts);
      recorders.push(rec);
      return rec;
    };
    await fn({ page, context, pulse, google, program, sockets, record, stack });
    assert.deepEqual(errors, [], 'uncaught errors in the page');
  } catch (e) {
    const shown = await context?.pages()[0]?.evaluate(() => document.body.innerText).catch(() => '');
    const more = `\n--- the page shows ---\n${(shown ?? '').slice(0, 1500)}` +
      `\n--- program log (last lines) ---\n${program.log().split('\n').slice(-25).join('\n')}`;
    if (e instanceof Error) e.stack = `${e.stack}${more}`;
    throw e;
  } finally {
    for (const rec of recorders) await rec.stop();
    await context?.close();
    await ownBrowser?.close();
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
      const events = messages.filter((m) => m.type !== 'ping').map((m) => `${m.type}: ${m.content}`);
      const said = events.indexOf(`transcript: ${heard.transcript}`);
      assert.ok(said >= 0 && events.indexOf(`translation: [fr] ${heard.transcript}`) > said, JSON.stringify(events));
      assert.equal(translated.content, `[fr] ${heard.transcript}`);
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


// ---- The pages -----------------------------------------------------------------------------

const FR = { inputLanguage: 'en-US', outputLanguages: ['fr-FR'] };
const audioDialog = (page) => page.getByRole('dialog', { name: /Audio Settings/ });
const mainButton = (page, name) => page.getByRole('button', { name, exact: true });
const summaryDialog = (page) => page.getByRole('dialog', { name: 'Session Summary' });

// Picks a device in one section of the Audio Settings dialog, whether the choice is a radio
// group or a list box.
async function chooseDevice(dialog, section, name) {
  const radio = dialog.getByRole('radio', { name, exact: true });
  if (await radio.count()) return radio.check();
  await dialog.getByRole('combobox', { name: section, exact: true }).selectOption({ label: name });
}

// The texts of the Live Output's segments, top to bottom, as the user reads them.
const segmentTexts = (page, texts) =>
  page.evaluate((list) => {
    const pos = (t) => {
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (n.textContent.includes(t)) return n.parentElement.getBoundingClientRect().top;
      }
      return null;
    };
    return list.map((t) => [t, pos(t)]).filter(([, y]) => y !== null).sort((a, b) => a[1] - b[1]).map(([t]) => t);
  }, texts);

const isRunning = async (program) => (await getJson(program, '/api/translation/status')).is_running;

// Opens the live page through the set-up step (stored audio settings: straight through), in
// whatever language the interface has.
async function openLivePageAnyLanguage(page, program) {
  await page.goto(`${program.url}/dashboard/audioSourceSelection`);
  await waitPath(page, '/dashboard/liveSession');
  await page.locator('#tour-main-button').waitFor();
}

async function openLivePage(page, program) {
  await page.goto(`${program.url}/dashboard/audioSourceSelection`);
  await waitPath(page, '/dashboard/liveSession');
  await page.getByRole('heading', { name: 'Live Translation' }).waitFor();
}

test('audio set-up through the dialog: the chosen speakers and microphone are stored, and the session plays its translation on those speakers', () =>
  withLive({ seed: { languages: FR, mode: 'conversation' } }, async ({ page, program, pulse, google, record }) => {
    await page.goto(`${program.url}/dashboard/audioSourceSelection`);
    const dialog = audioDialog(page);
    await dialog.waitFor();
    await chooseDevice(dialog, 'Speaker', SINKS.speakers);
    await chooseDevice(dialog, 'Microphone', MIC.description);
    await dialog.getByLabel('Session title').fill('  Board meeting  ');
    await dialog.getByRole('button', { name: 'Apply Changes' }).click();
    await waitPath(page, '/dashboard/liveSession');
    const speakersIdx = await deviceIndex(program, 'output', SINKS.speakers);
    const micIdx = await deviceIndex(program, 'input', MIC.description);
    const stored = await page.evaluate(() => ({
      output: sessionStorage.getItem('outputDeviceIndex'),
      input: sessionStorage.getItem('deviceIndex'),
      title: sessionStorage.getItem('sessionTitle'),
      settings: JSON.parse(localStorage.getItem('vernalux_audio_settings') ?? 'null'),
      history: JSON.parse(localStorage.getItem('vernalux_title_history') ?? '[]'),
    }));
    assert.deepEqual(
      [stored.output, stored.input, stored.title, stored.settings?.outputDeviceIndex, stored.settings?.deviceIndex],
      [String(speakersIdx), String(micIdx), 'Board meeting', speakersIdx, micIdx],
    );
    assert.deepEqual(stored.history, [{ title: 'Board meeting', count: 1 }]);

    const speakers = record('speakers.monitor');
    const headphones = record('headphones.monitor');
    await mainButton(page, 'Start translating').click();
    await page.getByText('1 output active · Tap to pause').waitFor();
    const before = Date.now();
    await speak(pulse);
    const heard = await waitUntil(() => google.heard()[0], 'the speech to reach recognition', SOUND_MS);
    await page.getByText(`[fr] ${heard.transcript}`, { exact: true }).waitFor({ timeout: SOUND_MS });
    await speakers.waitForSound(LOUD, SOUND_MS, before);
    assert.ok(headphones.loudest(before) < QUIET, `nothing on the default sink (loudest ${headphones.loudest(before)})`);
  }));

test('a live session: transcript then translation with its latency, newest first; pause closes the channel for good, resume opens a new one; End Session shows the summary', () =>
  withLive({ seed: { audio: true, languages: FR, mode: 'conversation' } }, async ({ page, program, pulse, google, sockets }) => {
    await openLivePage(page, program);
    await page.getByText('Tap to start translating').waitFor();
    await page.getByText('Start recording to see live translations here').waitFor();
    await mainButton(page, 'Start translating').click();
    await page.getByText('1 output active · Tap to pause').waitFor();
    assert.equal(await isRunning(program), true);
    await waitUntil(() => sockets.length === 1 && sockets[0].open, 'the event channel to open');
    await page.getByText('Session started').waitFor();

    // The transcript shows first with "Translating…", then its translation and its latency (the
    // translation service takes 2 s here).
    google.state.translateDelayMs = 2000;
    await speak(pulse);
    const first = await waitUntil(() => google.heard()[0], 'the speech to reach recognition', SOUND_MS);
    await page.getByText(first.transcript, { exact: true }).waitFor({ timeout: SOUND_MS });
    await page.getByText('Translating…', { exact: true }).waitFor();
    await page.getByText(`[fr] ${first.transcript}`, { exact: true }).waitFor({ timeout: SOUND_MS });
    await page.getByText('Translating…', { exact: true }).waitFor({ state: 'detached' });
    google.state.translateDelayMs = 0;
    const latency = Number((await page.getByText(/^\d+ ms$/).first().innerText()).replace(' ms', ''));
    assert.ok(latency >= 1800 && latency < 20_000, `latency ${latency} ms covers the translation's 2 s`);
    assert.match(await page.locator('#tour-translations').innerText(), /^Translations\s+1\s+this session$/);

    // Pause: the channel closes and stays closed; the server session stops.
    await mainButton(page, 'Pause').click();
    await page.getByText('Paused · Tap to resume').waitFor();
    await waitUntil(() => sockets[0].closed, 'the event channel to close on pause');
    await waitUntil(async () => !(await isRunning(program)), 'the server session to stop');
    await page.waitForTimeout(2500); // longer than the 1 s reconnect
    assert.equal(sockets.length, 1, 'no new channel while paused');

    // Resume: one new channel; the next segment goes on top.
    await mainButton(page, 'Resume').click();
    await page.getByText('1 output active · Tap to pause').waitFor();
    await waitUntil(() => sockets.length === 2 && sockets[1].open && !sockets[1].closed, 'a new event channel on resume');
    assert.equal(await isRunning(program), true);
    await speak(pulse, 'Now the second part of the meeting begins.');
    const second = await waitUntil(() => google.heard()[1], 'the second speech to reach recognition', SOUND_MS);
    await page.getByText(`[fr] ${second.transcript}`, { exact: true }).waitFor({ timeout: SOUND_MS });
    assert.match(await page.locator('#tour-translations').innerText(), /^Translations\s+2\s+this session$/);
    assert.deepEqual(await segmentTexts(page, [`[fr] ${first.transcript}`, `[fr] ${second.transcript}`]), [
      `[fr] ${second.transcript}`,
      `[fr] ${first.transcript}`,
    ]);
    await page.waitForTimeout(1500);
    assert.equal(sockets.length, 2, 'exactly one channel while playing');

    // End: summary; the server session stops and the channel closes.
    await page.getByRole('button', { name: 'End Session' }).click();
    const summary = summaryDialog(page);
    await summary.waitFor();
    await summary.getByText('EN-FR').waitFor();
    await summary.getByText('Microphone', { exact: true }).waitFor();
    await summary.getByText(/^\d+:\d\d$/).waitFor();
    await waitUntil(() => sockets[1].closed, 'the event channel to close on End Session');
    assert.equal(await isRunning(program), false);
    await summary.getByRole('button', { name: 'Start new session' }).click();
    await waitPath(page, '/dashboard');
  }));

test('leaving while a session plays asks first (in the application and on closing the window); the server session keeps running', () =>
  withLive({ seed: { audio: true, languages: FR, mode: 'conversation' } }, async ({ page, program, sockets }) => {
    await openLivePage(page, program);
    await mainButton(page, 'Start translating').click();
    await page.getByText('1 output active · Tap to pause').waitFor();
    await page.getByRole('navigation').getByRole('link', { name: 'Schedule' }).click();
    const leave = page.getByRole('dialog', { name: 'Leave the live session?' });
    await leave.getByRole('button', { name: 'Stay on this page' }).click();
    await leave.waitFor({ state: 'detached' });
    assert.equal(new URL(page.url()).pathname, '/dashboard/liveSession');
    await page.getByText('1 output active · Tap to pause').waitFor();

    // The browser's own prompt when the window closes.
    const prompts = [];
    page.on('dialog', (d) => {
      prompts.push(d.type());
      void d.dismiss();
    });
    await page.close({ runBeforeUnload: true });
    await waitUntil(() => prompts.length > 0, 'the before-unload prompt');
    assert.deepEqual(prompts, ['beforeunload']);
    assert.equal(page.isClosed(), false, 'dismissing the prompt keeps the page');

    await page.getByRole('navigation').getByRole('link', { name: 'Schedule' }).click();
    await leave.getByRole('button', { name: 'Leave', exact: true }).click();
    await waitPath(page, '/dashboard/schedule');
    await waitUntil(() => sockets.every((s) => s.closed), 'leaving the page closes its event channel');
    assert.equal(await isRunning(program), true, 'the server session keeps running');
  }));

test('stream mode: Create Session on the live platform starts by itself, fills the SRT address from the ingest list and streams the translation to it', () =>
  withLive({ signedIn: true, seed: { audio: true, languages: FR, mode: 'stream' } }, async ({ page, program, pulse }) => {
    const srt = await startSrtListener();
    platform.setIngest((session, language) => srt.url(`${session.id}-${language ?? 'video'}`));
    try {
      await openLivePage(page, program);
      await page.getByText('Tap to start streaming').waitFor();
      await page.getByLabel('Title', { exact: true }).fill('Sunday service');
      await page.getByRole('button', { name: 'Create Session' }).click();
      await page.getByText('Session Ready').waitFor();
      const created = platform.requests.filter((r) => r.method === 'POST' && r.path === '/sessions').at(-1);
      assert.deepEqual(created.body, { title: 'Sunday service', languages: ['fr'], thumbnail_id: null, media_mode: 'audio_video' });
      const id = [...platform.sessions.values()].find((s) => s.title === 'Sunday service').id;
      assert.equal(await page.evaluate(() => sessionStorage.getItem('sessionId')), id);

      // Auto-start, then the live-platform switch turns on and the ingest address arrives.
      await page.getByText('1 output active · Tap to pause').waitFor();
      await waitUntil(() => platform.sessions.get(id).status === 'live', 'the platform session to go live');
      const srtField = page.getByLabel('SRT URL', { exact: false }).first();
      await waitUntil(async () => (await srtField.inputValue()) === srt.url(`${id}-fr`), 'the SRT address from the ingest list', EXPECT_MS);
      await waitUntil(async () => (await getJson(program, '/api/srt/status')).active_streams.includes('fr-FR'), 'the SRT output to start', EXPECT_MS);

      await speak(pulse);
      await srt.waitForData(16 * 1024, SOUND_MS);
      const streams = await srt.probe();
      assert.deepEqual(streams.map((s) => [s.codec_type, Number(s.sample_rate)]), [['audio', 24000]]);

      await page.getByRole('button', { name: 'End Session' }).click();
      const summary = summaryDialog(page);
      await summary.waitFor();
      await waitUntil(() => platform.sessions.get(id).status === 'ended', 'the platform session to end');
      await summary.getByRole('link', { name: `https://play.test/${id}.m3u8` }).waitFor();
      assert.equal(await page.evaluate(() => sessionStorage.getItem('sessionId')), null);
    } finally {
      platform.setIngest(null);
      await srt.stop();
    }
  }));

// A device test without a device says so (the program's sound server does not exist).
for (const row of [
  { section: 'Speaker', button: 'Test speaker', empty: 'No output devices found', message: 'Select a speaker first' },
  { section: 'Microphone', button: 'Test microphone', empty: 'No microphone devices found', message: 'Select a microphone first' },
]) {
  test(`no devices: the ${row.section.toLowerCase()} test shows "${row.message}"`, () =>
    withLive({ sound: false }, async ({ page, program }) => {
      await page.goto(`${program.url}/dashboard/audioSourceSelection`);
      const dialog = audioDialog(page);
      await dialog.waitFor();
      await dialog.getByText(row.empty).waitFor();
      await dialog.getByRole('button', { name: row.button, exact: true }).click();
      await dialog.getByText(row.message).waitFor();
    }));
}

// The speaker test plays its tone on the chosen sink at the dialog's volume; muted, it is silent.
for (const row of [
  { muted: false, expect: 'loud' },
  { muted: true, expect: 'quiet' },
]) {
  test(`speaker test ${row.muted ? 'while muted is silent' : 'plays a tone on the chosen speakers only'}`, () =>
    withLive({}, async ({ page, program, record }) => {
      const speakers = record('speakers.monitor');
      const headphones = record('headphones.monitor');
      await page.goto(`${program.url}/dashboard/audioSourceSelection`);
      const dialog = audioDialog(page);
      await dialog.waitFor();
      await chooseDevice(dialog, 'Speaker', SINKS.speakers);
      if (row.muted) await dialog.getByRole('button', { name: 'Mute speaker' }).click();
      const before = Date.now();
      const reply = page.waitForResponse((r) => /\/api\/output-devices\/\d+\/test/.test(r.url()));
      await dialog.getByRole('button', { name: 'Test speaker', exact: true }).click();
      const resp = await reply;
      assert.deepEqual(await resp.json(), { success: true });
      await page.waitForTimeout(1500);
      if (row.expect === 'loud') await speakers.waitForSound(LOUD, EXPECT_MS, before);
      else assert.ok(speakers.loudest(before) < QUIET, `muted test is silent (loudest ${speakers.loudest(before)})`);
      assert.ok(headphones.loudest(before) < QUIET, `nothing on the other sink (loudest ${headphones.loudest(before)})`);
    }));
}

// The microphone test records the chosen microphone for 5 s and plays what it heard on the chosen
// speakers; silence is said to be silence and plays nothing.
for (const row of [
  { speech: true, message: 'Signal detected — playing it back' },
  { speech: false, message: 'No signal detected, check your mic' },
]) {
  test(`microphone test ${row.speech ? 'while someone speaks: signal detected, played back on the chosen speakers' : 'in silence: no signal, nothing played'}`, () =>
    withLive({}, async ({ page, program, pulse, record }) => {
      const speakers = record('speakers.monitor');
      await page.goto(`${program.url}/dashboard/audioSourceSelection`);
      const dialog = audioDialog(page);
      await dialog.getByRole('combobox', { name: 'Speaker', exact: true }).locator('option', { hasText: SINKS.speakers }).waitFor({ state: 'attached' });
      await chooseDevice(dialog, 'Speaker', SINKS.speakers);
      await chooseDevice(dialog, 'Microphone', MIC.description);
      // The speech is made before the click and repeated until the answer shows, so a slow
      // machine cannot let the 5 s recording pass before anyone speaks.
      const speech = row.speech ? await wav('One two three, can you hear me?') : null;
      const reply = page.waitForResponse((r) => /\/api\/input-devices\/\d+\/test\?output_device_index=\d+$/.test(r.url()), { timeout: EXPECT_MS });
      await dialog.getByRole('button', { name: 'Test microphone', exact: true }).click();
      const started = Date.now();
      let talking = row.speech;
      const talk = (async () => { while (talking) await pulse.play(speech); })();
      try {
        await dialog.getByText(row.message).waitFor({ timeout: EXPECT_MS });
      } finally {
        talking = false;
        await talk;
      }
      assert.equal(new URL((await reply).url()).searchParams.get('output_device_index'), String(await deviceIndex(program, 'output', SINKS.speakers)));
      if (row.speech) await speakers.waitForSound(LOUD, EXPECT_MS, started);
      else assert.ok(speakers.loudest(started) < QUIET, `nothing played back (loudest ${speakers.loudest(started)})`);
    }));
}

test('Arabic interface: an English transcript and its Latin-script translation keep their own left-to-right order', () =>
  withLive({ lang: 'ar', seed: { audio: true, languages: FR, mode: 'conversation' } }, async ({ page, program, pulse, google }) => {
    await openLivePageAnyLanguage(page, program);
    await page.locator('#tour-main-button').click();
    await waitUntil(() => isRunning(program), 'the session to start');
    await speak(pulse);
    const heard = await waitUntil(() => google.heard()[0], 'the speech to reach recognition', SOUND_MS);
    const translated = page.getByText(`[fr] ${heard.transcript}`, { exact: true });
    await translated.waitFor({ timeout: SOUND_MS });
    const original = page.getByText(heard.transcript, { exact: true });
    await original.waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
    for (const text of [translated, original]) {
      assert.equal(await text.evaluate((el) => getComputedStyle(el).direction), 'ltr', await text.innerText());
    }
  }));

test('language-and-output page: channels ticked per language go into the start request, and the translation sounds on those channels only', () =>
  withLive({ seed: { audio: true, languages: FR, mode: 'conversation' } }, async ({ page, program, pulse, google, record }) => {
    const speakersIdx = await deviceIndex(program, 'output', SINKS.speakers);
    const layout = await getJson(program, `/api/output-devices/${speakersIdx}/layout`);
    const right = layout.mono_channels[1];
    assert.ok(right, `the speakers have a second channel (${JSON.stringify(layout)})`);
    await openLivePage(page, program); // the set-up step stores the chosen devices
    await page.goto(`${program.url}/dashboard/languageOutputSettings`);
    await page.getByText(`Using output device: ${layout.name}`).waitFor();
    const groups = page.getByRole('group');
    await page.getByRole('group', { name: /French/ }).waitFor();
    const languages = (await getJson(program, '/api/languages')).languages;
    const others = languages.slice(1); // the first language is the spoken one
    assert.equal(await groups.count(), others.length);
    for (let i = 0; i < others.length; i++) await groups.nth(i).getByLabel(right.label, { exact: true }).check();

    const request = page.waitForRequest((r) => r.url().endsWith('/api/translation/start'));
    await page.getByRole('button', { name: 'Start Interpreting' }).click();
    const body = (await request).postDataJSON();
    await waitPath(page, '/dashboard/liveSession');
    const channels = others.map((l) => ({ language: l.code, device_index: speakersIdx, channel_indices: [right.index] }));
    assert.deepEqual(
      { mode: body.pipeline_mode, stt: body.stt_engine, input: body.languages.input_language, outputs: body.languages.output_channels, device: body.audio_source.device_index },
      { mode: 'streaming', stt: 'google', input: languages[0].code, outputs: channels, device: await deviceIndex(program, 'input', MIC.description) },
    );
    assert.deepEqual(JSON.parse(await page.evaluate(() => sessionStorage.getItem('outputChannels'))), channels);
    assert.equal(await isRunning(program), true);

    const speakers = record('speakers.monitor', { channels: 2 });
    const before = Date.now();
    await speak(pulse);
    await waitUntil(() => google.heard()[0], 'the speech to reach recognition', SOUND_MS);
    await speakers.waitForSound(LOUD, SOUND_MS, before, 1);
    assert.ok(speakers.loudest(before, 0) < QUIET, `nothing on the left channel (loudest ${speakers.loudest(before, 0)})`);
  }));

test('the program goes away and comes back: the live page says so, a start fails plainly, and all works again without a reload', () =>
  withLive({ seed: { audio: true, languages: FR, mode: 'conversation' } }, async ({ page, program, stack }) => {
    await openLivePage(page, program);
    await page.getByText('Tap to start translating').waitFor();
    await stack.stopProgram();
    await mainButton(page, 'Start translating').click();
    await page.getByText('Failed to connect to the API server').first().waitFor();
    await page.getByText('Vernalux keeps trying and reconnects by itself.').waitFor();
    await page.getByText('Tap to start translating').waitFor();

    await stack.startProgramAgain();
    await page.getByText('Vernalux keeps trying and reconnects by itself.').waitFor({ state: 'detached', timeout: EXPECT_MS });
    await mainButton(page, 'Start translating').click();
    await page.getByText('1 output active · Tap to pause').waitFor();
    assert.equal(await isRunning(program), true);
    // The Audio Settings dialog lists the new program's devices.
    await page.getByRole('button', { name: 'Audio Settings' }).click();
    await audioDialog(page).getByRole('combobox', { name: 'Speaker', exact: true }).locator('option', { hasText: SINKS.speakers }).waitFor({ state: 'attached' });
  }));

// The focused element's accessible name as a user of a screen reader hears it, roughly: its
// aria-label, its labels, else its text.
const focusedName = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return '';
    const by = el.getAttribute('aria-labelledby');
    const name =
      el.getAttribute('aria-label') ??
      (by ? by.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? '').join(' ') : null) ??
      (el.labels?.length ? [...el.labels].map((l) => l.textContent).join(' ') : null) ??
      el.textContent;
    return name.replace(/\s+/g, ' ').trim();
  });

// Presses Tab until the focused element's name matches `name` (a string: equal; a RegExp: matches).
async function tabTo(page, name, max = 80) {
  const seen = [];
  for (let i = 0; i < max; i++) {
    await page.keyboard.press('Tab');
    const now = await focusedName(page);
    seen.push(now);
    if (typeof name === 'string' ? now === name : name.test(now)) return;
  }
  throw new Error(`"${name}" not reached with Tab; focus went through ${JSON.stringify(seen)}`);
}

test('keyboard alone (Tab, Enter, Space): set-up dialog, output language, start, a translation, pause, resume, End Session, summary', () =>
  withLive({ seed: { mode: 'conversation' } }, async ({ page, program, pulse, google, record }) => {
    const headphones = record('headphones.monitor');
    await page.goto(`${program.url}/dashboard/audioSourceSelection`);
    const dialog = audioDialog(page);
    await dialog.getByRole('combobox', { name: 'Speaker', exact: true }).locator('option', { hasText: SINKS.headphones }).waitFor({ state: 'attached' });
    // Focus is in the dialog; its defaults (the first speakers, the only microphone) are kept.
    assert.ok(await dialog.evaluate((d) => d.contains(document.activeElement)), 'focus moves into the dialog');
    await tabTo(page, 'Apply Changes');
    await page.keyboard.press('Enter');
    await waitPath(page, '/dashboard/liveSession');
    await page.getByText('Tap to start translating').waitFor();

    // The output language: open the picker, tick French with Space.
    await tabTo(page, /^Output languages/);
    await page.keyboard.press('Enter');
    await tabTo(page, 'Français (French) 🇫🇷 (fr)');
    await page.keyboard.press('Space');
    await page.getByRole('button', { name: 'Remove Français (French) 🇫🇷 (fr)' }).waitFor();

    await tabTo(page, 'Start translating');
    await page.keyboard.press('Enter');
    await page.getByText('1 output active · Tap to pause').waitFor();
    const before = Date.now();
    await speak(pulse);
    const heard = await waitUntil(() => google.heard()[0], 'the speech to reach recognition', SOUND_MS);
    await page.getByText(`[fr] ${heard.transcript}`, { exact: true }).waitFor({ timeout: SOUND_MS });
    await headphones.waitForSound(LOUD, SOUND_MS, before);

    // The main button keeps the focus: Space pauses, Enter resumes.
    assert.equal(await focusedName(page), 'Pause');
    await page.keyboard.press('Space');
    await page.getByText('Paused · Tap to resume').waitFor();
    await waitUntil(async () => (await focusedName(page)) === 'Resume', 'the main button to read "Resume"');
    await page.keyboard.press('Enter');
    await page.getByText('1 output active · Tap to pause').waitFor();

    await tabTo(page, 'End Session');
    await page.keyboard.press('Enter');
    const summary = summaryDialog(page);
    await summary.waitFor();
    await summary.getByText('EN-FR').waitFor();
    await tabTo(page, 'Start new session', 20);
    await page.keyboard.press('Enter');
    await waitPath(page, '/dashboard');
    assert.equal(await isRunning(program), false);
  }));

// The rings around the main button: [{ scale, opacity }] of each ring shown.
const rings = (page) =>
  page.locator('#tour-main-button').evaluate((button) =>
    [...button.parentElement.querySelectorAll(':scope > span[aria-hidden="true"]')].map((r) => ({
      scale: Number(/scale\(([\d.]+)\)/.exec(r.style.transform)?.[1] ?? 1),
      opacity: Number(r.style.opacity || 0),
    })),
  );

test('the input level ring follows the microphone while playing; pausing releases the page\'s microphone', () =>
  withLive({ micBrowser: true, seed: { audio: true, languages: FR, mode: 'conversation' } }, async ({ page, context, program, pulse }) => {
    await context.grantPermissions(['microphone']);
    await openLivePage(page, program);
    await page.getByText('Tap to start translating').waitFor();
    assert.deepEqual(await rings(page), []);
    await mainButton(page, 'Start translating').click();
    await page.getByText('1 output active · Tap to pause').waitFor();
    await waitUntil(async () => (await pulse.recordingPrograms()).includes('chromium'), 'the page to open the microphone');
    // While speech plays into the microphone the rings show, scaled and faded by the level.
    let loudest = [];
    const speech = speak(pulse, 'Testing the level meter, one two three four five.');
    await waitUntil(async () => {
      const now = await rings(page);
      if (now.length === 2) loudest = now;
      return now.length === 2;
    }, 'the rings to show while speech plays', EXPECT_MS, 50);
    await speech;
    // One ring is scaled 1 + min(2.5 × level, 0.45) with opacity min(4 × level, 0.55), the other
    // 1.18 times as large with opacity min(3 × level, 0.35).
    const [small, large] = [...loudest].sort((a, b) => a.scale - b.scale);
    const shown = JSON.stringify(loudest);
    assert.ok(small.scale > 1 && small.scale <= 1.45 + 1e-6, shown);
    assert.ok(Math.abs(large.scale - 1.18 * small.scale) < 0.01, shown);
    if (small.scale < 1.449) {
      const level = (small.scale - 1) / 2.5;
      assert.ok(Math.abs(small.opacity - Math.min(4 * level, 0.55)) < 0.01, shown);
      assert.ok(Math.abs(large.opacity - Math.min(3 * level, 0.35)) < 0.01, shown);
    } else {
      assert.ok(small.opacity > 0 && small.opacity <= 0.55 && large.opacity > 0 && large.opacity <= 0.35, shown);
    }
    // Silence: the rings go.
    await waitUntil(async () => (await rings(page)).length === 0, 'the rings to go in silence');

    await mainButton(page, 'Pause').click();
    await page.getByText('Paused · Tap to resume').waitFor();
    await waitUntil(async () => !(await pulse.recordingPrograms()).includes('chromium'), 'the page to release the microphone');
    assert.deepEqual(await rings(page), []);
  }));

test('a capture that ends with an error is shown: the error banner and the "Capture stopped" state, not "1 output active" alone', () =>
  withLive({ seed: { audio: true, languages: FR, mode: 'conversation' } }, async ({ page, program, pulse, sockets }) => {
    await openLivePage(page, program);
    await mainButton(page, 'Start translating').click();
    await page.getByText('1 output active · Tap to pause').waitFor();
    await waitUntil(() => sockets.length === 1 && sockets[0].open, 'the event channel to open');
    await pulse.crash();
    await waitUntil(() => sockets[0].messages.some((m) => m.includes('"error"')), 'an error event from the program');
    const stopped = page.getByRole('alert').filter({ hasText: 'Capture stopped' });
    await stopped.waitFor();
    assert.match(await stopped.innerText(), /capture/i);
    const banner = page.getByRole('button', { name: 'Dismiss the error' });
    await banner.waitFor();
    await banner.click();
    await banner.waitFor({ state: 'detached' });
    await stopped.waitFor(); // the stopped capture stays said until the session ends
  }));

// Zero serious or critical axe violations on each screen and state: checked in English, then in
// Arabic through the frame's language picker (the page keeps its state), then the test goes on
// in English.
async function axeBoth(page, where, problems) {
  for (const lang of ['en', 'ar']) {
    await setLanguage(page, lang);
    problems.push(...(await axeProblems(page, `${where} (${lang})`)));
  }
  await setLanguage(page, 'en');
}

test('axe, English and Arabic: the set-up dialog, the live page idle, with the settings dialog, playing, paused, the summary, in stream mode, and the language-and-output page', async () => {
  const problems = [];
  await withLive({ seed: { languages: FR, mode: 'conversation' } }, async ({ page, program, pulse, google }) => {
    await page.goto(`${program.url}/dashboard/audioSourceSelection`);
    const dialog = audioDialog(page);
    await dialog.getByRole('combobox', { name: 'Speaker', exact: true }).locator('option', { hasText: SINKS.speakers }).waitFor({ state: 'attached' });
    await axeBoth(page, 'set-up dialog', problems);
    await chooseDevice(dialog, 'Speaker', SINKS.speakers);
    await dialog.getByRole('button', { name: 'Apply Changes' }).click();
    await page.getByText('Tap to start translating').waitFor();
    await axeBoth(page, 'live page idle', problems);

    await page.getByRole('button', { name: 'Audio Settings' }).click();
    await audioDialog(page).getByRole('button', { name: 'Save changes' }).waitFor();
    await axeBoth(page, 'settings dialog on the live page', problems);
    await audioDialog(page).getByRole('button', { name: 'Cancel' }).click();
    await audioDialog(page).waitFor({ state: 'detached' });

    await mainButton(page, 'Start translating').click();
    await page.getByText('1 output active · Tap to pause').waitFor();
    await speak(pulse);
    const heard = await waitUntil(() => google.heard()[0], 'the speech to reach recognition', SOUND_MS);
    await page.getByText(`[fr] ${heard.transcript}`, { exact: true }).waitFor({ timeout: SOUND_MS });
    await axeBoth(page, 'live page playing', problems);
    await mainButton(page, 'Pause').click();
    await page.getByText('Paused · Tap to resume').waitFor();
    await axeBoth(page, 'live page paused', problems);
    await page.getByRole('button', { name: 'End Session' }).click();
    await summaryDialog(page).waitFor();
    await axeBoth(page, 'summary', problems);

    await page.goto(`${program.url}/dashboard/languageOutputSettings`);
    await page.getByRole('heading', { name: 'Language & Output Settings' }).waitFor();
    await page.getByText(/^Using output device: /).waitFor();
    await axeBoth(page, 'language-and-output page', problems);
  });
  await withLive({ seed: { audio: true, languages: { inputLanguage: 'en-US', outputLanguages: ['fr-FR', 'de-DE'] }, mode: 'stream' } }, async ({ page, program }) => {
    await openLivePage(page, program);
    await page.getByText('Tap to start streaming').waitFor();
    await page.locator('#tour-platform-live').click();
    await page.getByText('FR · Output 1').waitFor();
    await axeBoth(page, 'live page in stream mode, live-platform switch on', problems);
  });
  assert.deepEqual(problems, []);
});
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
