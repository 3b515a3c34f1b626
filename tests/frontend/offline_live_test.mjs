// A whole session on this machine alone: the real program with no cloud configuration at all, a
// private PulseAudio server whose virtual microphone plays English speech made with flite, and
// the local engines (pocketsphinx, apertium, espeak-ng). A client on the event channel must get
// the English transcript and its Spanish translation, and the chosen sink must sound.
//   node tests/frontend/offline_live_test.mjs <program>
// Exits 77 (skipped) when one of the tools or packages the session needs is missing.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { deviceIndex } from './live_kit.mjs';
import { hasTool, run, runTool, waitUntil } from './proc.mjs';
import { startProgram } from './program.mjs';
import { MIC, SINKS, startPulse } from './pulse.mjs';

const binary = process.argv[2];
const POCKETSPHINX_MODEL = '/usr/share/pocketsphinx/model/en-us/en-us.lm.bin';
const APERTIUM_PAIR = '/usr/share/apertium/modes/eng-spa.mode';

const missing = ['setpriv', 'pulseaudio', 'pactl', 'paplay', 'parec', 'flite', 'espeak-ng', 'apertium']
  .filter((t) => !hasTool(t))
  .map((t) => `${t} (./dev deps)`);
if (!existsSync(POCKETSPHINX_MODEL)) missing.push('pocketsphinx-en-us (./dev deps)');
if (!existsSync(APERTIUM_PAIR)) missing.push('apertium-eng-spa (./dev deps)');
if (!binary || !existsSync(binary)) missing.push(`the program ${binary ?? ''} (build it first)`);
if (typeof WebSocket !== 'function') missing.push('a Node with WebSocket (20 with --experimental-websocket, or 22)');
if (missing.length) {
  console.log(`offline_live: skipped, missing: ${missing.join(', ')}`);
  process.exit(77);
}

// Generous: recognition and a first player start on a loaded 2-core machine.
const EVENTS_MS = 60_000;
const LOUD = 0.02;

// Three sentences the English model recognises and the eng-spa pair translates, each played on
// its own with a pause after it, as a speaker would say them (a segment ends after 340 ms of
// silence and is cut at 3.5 s).
const SENTENCES = ['Good morning everyone.', 'Thank you for coming to the meeting today.', 'The weather is very nice.'];
const WORDS = ['good', 'morning', 'everyone', 'thank', 'you', 'for', 'coming', 'to', 'the', 'meeting', 'today', 'weather', 'is', 'very', 'nice'];
// What the pair makes of those sentences, word by word (any of them shows a Spanish translation).
const SPANISH = ['buenos', 'días', 'gracias', 'reunión', 'hoy', 'tiempo', 'muy'];

const wordsOf = (text) => text.toLowerCase().match(/[\p{L}']+/gu) ?? [];

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test('English speech in, its transcript and a Spanish translation on the event channel, synthesised speech on the chosen sink, with no cloud configuration', async () => {
  const scratch = mkdtempSync(path.join(os.tmpdir(), 'vx-offline-'));
  let pulse;
  let program;
  let ws;
  const failWithLog = (e) => {
    throw new Error(`${e.message}\nprogram log:\n${program?.log() ?? ''}`);
  };
  try {
    const wavs = [];
    for (const [i, sentence] of SENTENCES.entries()) {
      const wav = path.join(scratch, `speech-${i}.wav`);
      const made = await runTool(['flite', '-voice', 'slt', '-t', sentence, '-o', wav]);
      assert.equal(made.code, 0, `flite failed: ${made.stderr}`);
      wavs.push(wav);
    }

    pulse = await startPulse();
    // The program's environment holds only what startProgram sets and the sound server: no
    // Google key file or token service, no Spitch, OpenAI, Azure or ElevenLabs keys. Nothing is
    // listening at the sign-in address.
    program = await startProgram(binary, 'http://127.0.0.1:9', { env: { ...pulse.env, VERNALUX_REPORTING_DISABLED: '1' } });

    const messages = [];
    ws = new WebSocket(`${program.url.replace(/^http/, 'ws')}/ws/translation`);
    ws.onmessage = (e) => messages.push(JSON.parse(e.data));
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = reject;
    });

    const speakers = pulse.record('speakers.monitor');
    const headphones = pulse.record('headphones.monitor');
    const start = await fetch(`${program.url}/api/translation/start`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        audio_source: { mode: 'microphone', device_index: await deviceIndex(program, 'input', MIC.description), mic_volume: 1 },
        languages: {
          input_language: 'en-US',
          output_channels: [{ language: 'es-ES', device_index: await deviceIndex(program, 'output', SINKS.speakers), channel_indices: null }],
        },
        stt_engine: 'pocketsphinx',
        translation_engine: 'apertium',
        tts_engine: 'espeak-ng',
        voice_gender: 'FEMALE',
      }),
    });
    assert.deepEqual(await start.json(), { message: 'started', status: 'success' }, program.log());

    const before = Date.now();
    for (const wav of wavs) {
      await pulse.play(wav);
      await new Promise((r) => setTimeout(r, 800));
    }
    const texts = (type) => messages.filter((m) => m.type === type).map((m) => m.content);
    const heardWords = () => new Set(texts('transcript').flatMap(wordsOf));
    const found = () => WORDS.filter((w) => heardWords().has(w));
    // Most words of the speech, over however many segments it was cut into.
    await waitUntil(() => found().length >= 0.6 * WORDS.length, 'the English transcript', EVENTS_MS).catch((e) => {
      failWithLog(new Error(`${e.message}: events ${JSON.stringify(messages)}`));
    });
    await waitUntil(() => texts('translation').some((t) => wordsOf(t).some((w) => SPANISH.includes(w))), 'a Spanish translation', EVENTS_MS).catch(
      (e) => {
        failWithLog(new Error(`${e.message}: translations ${JSON.stringify(texts('translation'))}`));
      },
    );
    await speakers.waitForSound(LOUD, EVENTS_MS, before).catch(failWithLog);
    assert.ok(headphones.loudest(before) < LOUD / 4, `nothing on the other sink (loudest ${headphones.loudest(before)})`);
    assert.deepEqual(texts('error'), [], 'no engine failed');
  } finally {
    ws?.close();
    if (program) await fetch(`${program.url}/api/translation/stop`, { method: 'POST' }).catch(() => {});
    await program?.stop();
    await pulse?.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
});

const ok = await run(tests, { only: process.argv[3] });
process.exit(ok ? 0 : 1);
