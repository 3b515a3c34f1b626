// The pieces a live session in the browser needs, shared by the live tests and the live
// screenshots: the program with its own sound server and speech services, speech made with
// espeak-ng, the program's device indices and the browser stores a test starts from.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startFakeAuth } from './fake_auth.mjs';
import { startFakeGoogle } from './fake_google.mjs';
import { FRONTEND, launchChromium } from './kit.mjs';
import { startProgram } from './program.mjs';
import { runTool } from './proc.mjs';
import { MIC, SINKS, startPulse } from './pulse.mjs';

export const LIVE_TOOLS = ['setpriv', 'pulseaudio', 'pactl', 'paplay', 'parec', 'espeak-ng', 'srt-live-transmit', 'ffprobe', 'ffmpeg'];

// The program with a private sound server (`sound: false`: a sound server address that does not
// exist, so no devices at all) and fake Google speech services. stop() ends all three;
// stopProgram() and startProgramAgain() take the program away and bring it back on the same
// address (the `program` handed out keeps working).
export async function startLiveStack({ binary, authUrl, scratch, sound = true }) {
  const pulse = sound ? await startPulse() : null;
  let google;
  let program;
  let env;
  const stop = async () => {
    await program?.stop();
    await pulse?.stop();
    await google?.stop();
  };
  const handle = {
    get url() {
      return program.url;
    },
    log: () => program.log(),
  };
  try {
    google = await startFakeGoogle();
    env = { ...google.env, ...(pulse ? pulse.env : { PULSE_SERVER: `unix:${scratch}/no-such-server` }) };
    // FRONTEND_DIR in the test's environment: serve that interface build instead of the one
    // compiled into the program (a fresh `npm run build` without rebuilding the program).
    if (process.env.FRONTEND_DIR) env.FRONTEND_DIR = process.env.FRONTEND_DIR;
    program = await startProgram(binary, authUrl, { env });
  } catch (e) {
    await stop();
    throw e;
  }
  return {
    pulse,
    google,
    program: handle,
    stop,
    stopProgram: () => program.stop(),
    async startProgramAgain() {
      program = await startProgram(binary, authUrl, { env, port: Number(new URL(program.url).port) });
    },
  };
}

// Runs a screenshot script on the live stack (`sound` as in startLiveStack): `body` gets the
// stack, chromium, a scratch folder and `save(page, name, options)`, which writes
// frontend/screenshots/<name>.png; everything is taken down afterwards.
export async function liveScreenshots(binary, { sound = true } = {}, body) {
  const out = path.join(FRONTEND, 'screenshots');
  mkdirSync(out, { recursive: true });
  const scratch = mkdtempSync(path.join(os.tmpdir(), 'vx-shots-'));
  const auth = await startFakeAuth();
  const stack = await startLiveStack({ binary, authUrl: auth.url, scratch, sound });
  const browser = await launchChromium();
  let written = 0;
  const save = async (page, name, options = {}) => {
    await page.screenshot({ path: path.join(out, `${name}.png`), ...options });
    written += 1;
  };
  try {
    await body({ stack, browser, scratch, save });
    console.log(`${written} screenshots in ${out}`);
  } finally {
    await browser.close();
    await stack.stop();
    await auth.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
}

// Spoken English played into the virtual microphone; each text is synthesised once.
export function speechMaker(scratch) {
  const files = new Map();
  const wav = async (text) => {
    if (!files.has(text)) {
      const file = path.join(scratch, `speech-${files.size}.wav`);
      const r = await runTool(['espeak-ng', '-w', file, text]);
      if (r.code !== 0) throw new Error(`espeak-ng failed (${r.code}): ${r.stderr}`);
      files.set(text, file);
    }
    return files.get(text);
  };
  return { wav, speak: async (pulse, text = 'Hello everyone and welcome to the meeting') => pulse.play(await wav(text)) };
}

export const getJson = async (program, p) => (await fetch(`${program.url}${p}`)).json();

// The index of the program's `kind` ("input" or "output") device named `name`.
export async function deviceIndex(program, kind, name) {
  const { devices } = await getJson(program, `/api/${kind}-devices`);
  const d = devices.find((x) => x.name === name);
  assert.ok(d, `${kind} device "${name}" listed (${JSON.stringify(devices)})`);
  return d.index;
}

// Stores written once before the first page load of a context (a later load keeps what the page
// stored itself). `audio`: audio settings with the speakers and the virtual microphone (the
// set-up step then goes straight to the live page); `languages`: {inputLanguage,
// outputLanguages}; `mode`: "stream" or "conversation".
export async function seedStores(context, program, { audio = false, languages = null, mode = null } = {}) {
  const local = {};
  if (audio) {
    local.vernalux_audio_settings = JSON.stringify({
      outputDeviceIndex: await deviceIndex(program, 'output', SINKS.speakers),
      deviceIndex: await deviceIndex(program, 'input', MIC.description),
      outputChannels: [1, 3, 5],
      inputChannels: [1, 3, 5],
      spatialAudio: false,
      noiseSuppression: true,
      volume: 70,
    });
  }
  if (languages) local.vernalux_language_settings = JSON.stringify(languages);
  if (mode) local.vernalux_live_mode = mode;
  await context.addInitScript((stores) => {
    if (sessionStorage.getItem('vx-test-seeded')) return;
    sessionStorage.setItem('vx-test-seeded', '1');
    for (const [k, v] of Object.entries(stores)) localStorage.setItem(k, v);
  }, local);
}

// Switches the interface language with the frame's picker, also while a dialog makes the rest of
// the page inert; the page keeps its state.
export async function setLanguage(page, lang) {
  await page.evaluate((l) => {
    const select = [...document.querySelectorAll('select')].find((s) => [...s.options].some((o) => o.value === 'ar'));
    const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
    set.call(select, l);
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }, lang);
  await page.waitForFunction((l) => document.documentElement.lang === l, lang);
}
