// The soak run: the real program in a live session at real time for a number of minutes, with
// what an event puts on it, while its resources are watched. Fails only when a resource grows
// (growth.mjs); latency and CPU are reported.
//
//   node tests/soak/soak.mjs <program> [minutes=10] [--out DIR] [--seed N] [--ws-clients PATH]
//
// The stack, all private to the run: a PulseAudio server with null sinks ("Speakers",
// "Headphones") and a virtual microphone, fed in a loop with espeak-ng phrases and pauses; the
// fake Google services answering after a random 150-600 ms (seeded); four targets: French and
// German on the left and right channel of "Speakers", Chinese and Hindi on the left and right of
// "Headphones" and each on SRT to a local srt-live-transmit; 100 WebSocket clients reading
// (bench's vx_ws_clients), one counting the events and one that never reads; every 5 s the
// device listings, every 30 s an SRT swap (a stream moved to another receiver, stopped, started
// again), every 60 s music mode on for 6 s.
//
// Every 10 s, with no request of the harness in flight, it samples the program's RSS, threads,
// descriptors, child processes and CPU time. Every minute it prints a table line and appends
// it to DIR/soak.csv (DIR/soak-samples.csv holds the 10 s samples); latency there is speech end
// on the microphone → the first translated sound on each of the four device channels, for the
// phrases that ended in that minute. At the end: the growth verdict, the session stopped, the
// clients gone, then threads and child processes must come back to the idle program's count.
// DIR/soak.png plots RSS, CPU and latency (plot.mjs; skipped without chromium). Exit status: 0
// passed, 1 growth or a broken run, 77 a tool is missing.
import { appendFileSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { deviceIndex } from '../frontend/live_kit.mjs';
import { hasTool, runTool, startChild } from '../frontend/proc.mjs';
import { startProgram } from '../frontend/program.mjs';
import { MIC, SINKS, startPulse } from '../frontend/pulse.mjs';
import { judge, percentile, warmupSeconds } from './growth.mjs';
import { TICKS_PER_S, sample } from './procstat.mjs';
import {
  rawWsClient,
  request,
  seededRandom,
  sessionRequest,
  startProbe,
  startSlowGoogle,
  startSrtReceiver,
  startStuckWsClient,
  uniqueTranscripts,
} from './soak_kit.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const TOOLS = ['setpriv', 'pulseaudio', 'pactl', 'paplay', 'parec', 'espeak-ng', 'srt-live-transmit', 'ffmpeg', 'python3'];
const SAMPLE_EVERY_S = 10;
const PHRASES = [
  'Good evening and welcome to our annual meeting',
  'The results of this year were better than expected',
  'Please hold your questions until the end',
  'Our next speaker comes from the north',
  'Thank you all for being here tonight',
  'We will take a short break at noon',
  'The new building opens in the spring',
  'Let me introduce the members of the board',
];

function parseArgs(argv) {
  const args = { program: null, minutes: 10, out: path.join(ROOT, 'build/soak'), seed: 1, wsClients: null };
  const rest = [];
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--out') args.out = path.resolve(argv[++i]);
    else if (a === '--seed') args.seed = Number(argv[++i]);
    else if (a === '--ws-clients') args.wsClients = path.resolve(argv[++i]);
    else rest.push(a);
  }
  args.program = rest[0] ? path.resolve(rest[0]) : null;
  if (rest[1] !== undefined) args.minutes = Number(rest[1]);
  args.wsClients ??= args.program ? path.resolve(path.dirname(args.program), '../../bench/vx_ws_clients') : null;
  return args;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const fmt = (v, width, digits = 0) => (v === null || v === undefined || Number.isNaN(v) ? '-' : v.toFixed(digits)).padStart(width);

// Holds off the periodic requests while a sample is taken: `run` waits for `rest` and the other
// way round, so every sample sees the program between requests.
function restLock() {
  let tail = Promise.resolve();
  return (fn) => {
    const next = tail.then(fn, fn);
    tail = next.catch(() => {});
    return next;
  };
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const missing = TOOLS.filter((t) => !hasTool(t));
  if (!args.program || !existsSync(args.program)) missing.push(`the program (${args.program ?? 'none given'})`);
  if (!args.wsClients || !existsSync(args.wsClients)) missing.push(`vx_ws_clients (${args.wsClients})`);
  if (missing.length) {
    console.log(`soak: skipped, missing: ${missing.join(', ')}`);
    return 77;
  }
  if (!(args.minutes > 0)) throw new Error(`minutes must be a positive number, not ${args.minutes}`);
  const durationS = Math.round(args.minutes * 60);
  mkdirSync(args.out, { recursive: true });
  const csv = path.join(args.out, 'soak.csv');
  const samplesCsv = path.join(args.out, 'soak-samples.csv');
  const random = seededRandom(args.seed);
  const cleanups = [];
  const cleanup = async () => {
    for (const c of cleanups.reverse()) await c().catch((e) => console.log(`soak: cleanup: ${e.message}`));
  };

  try {
    // --- the stack
    const scratch = path.join(os.tmpdir(), `vx-soak-${process.pid}`);
    mkdirSync(scratch, { recursive: true });
    cleanups.push(async () => runTool(['rm', '-rf', scratch]));
    const pulse = await startPulse();
    cleanups.push(() => pulse.stop());
    const phrases = [];
    for (const [i, text] of PHRASES.entries()) {
      const file = path.join(scratch, `phrase-${i}.wav`);
      const r = await runTool(['espeak-ng', '-s', '165', '-w', file, text]);
      if (r.code !== 0) throw new Error(`espeak-ng failed: ${r.stderr}`);
      phrases.push(file);
    }
    const google = await startSlowGoogle({ random, transcripts: uniqueTranscripts(20_000, random) });
    cleanups.push(() => google.stop());
    const receivers = [];
    for (let i = 0; i < 3; i++) {
      const r = await startSrtReceiver();
      receivers.push(r);
      cleanups.push(() => r.stop());
    }
    const program = await startProgram(args.program, 'http://127.0.0.1:9', { env: { ...google.env, ...pulse.env } });
    cleanups.push(async () => {
      writeFileSync(path.join(args.out, 'program.log'), program.log());
      await program.stop();
    });
    const pid = program.pid;
    const port = Number(new URL(program.url).port);
    const get = (p) => request(program.url, 'GET', p);
    const post = (p, body = {}) => request(program.url, 'POST', p, body);

    const speakers = await deviceIndex(program, 'output', SINKS.speakers);
    const headphones = await deviceIndex(program, 'output', SINKS.headphones);
    const mic = await deviceIndex(program, 'input', MIC.description);
    await sleep(6000); // the listings' kept-alive connections (and their threads) close after 4 s
    const idle = sample(pid);
    console.log(`soak: program ${pid} on port ${port}, idle: ${(idle.rssKb / 1024).toFixed(1)} MB, ${idle.threads} threads, ${idle.fds} descriptors`);

    // --- clients and probes
    const probes = {
      mic: startProbe('micsink.monitor', pulse.env, { channels: 1, threshold: 0.02 }),
      speakers: startProbe('speakers.monitor', pulse.env, { channels: 2, threshold: 0.05 }),
      headphones: startProbe('headphones.monitor', pulse.env, { channels: 2, threshold: 0.05 }),
    };
    for (const p of Object.values(probes)) cleanups.push(() => p.stop());
    const outputs = [
      { name: 'fr-FR', probe: probes.speakers, channel: 0 },
      { name: 'de-DE', probe: probes.speakers, channel: 1 },
      { name: 'zh-CN', probe: probes.headphones, channel: 0 },
      { name: 'hi-IN', probe: probes.headphones, channel: 1 },
    ];
    const events = { transcript: 0, translation: 0, error: 0, other: 0 };
    const errorTexts = new Map();
    const counter = await rawWsClient(port, {
      onEvent: (e) => {
        events[e.type in events ? e.type : 'other'] += 1;
        if (e.type === 'error') errorTexts.set(e.content, (errorTexts.get(e.content) ?? 0) + 1);
      },
    });
    cleanups.push(async () => counter.close());
    const stuck = await startStuckWsClient(port);
    cleanups.push(() => stuck.stop());
    const wsClients = startChild([args.wsClients, String(port), '100', String(durationS + 20)]);
    cleanups.push(() => wsClients.stop('SIGKILL'));
    await waitFor(() => /100 clients connected/.test(wsClients.log()) || !wsClients.running(), 30_000);
    if (!wsClients.running()) throw new Error(`vx_ws_clients failed: ${wsClients.log()}`);

    // --- the session
    const targets = [
      { language: 'fr-FR', device: speakers, channels: [0], srt: null },
      { language: 'de-DE', device: speakers, channels: [1], srt: null },
      { language: 'zh-CN', device: headphones, channels: [0], srt: receivers[0].url },
      { language: 'hi-IN', device: headphones, channels: [1], srt: receivers[1].url },
    ];
    const started = await post('/api/translation/start', sessionRequest(mic, targets));
    if (started.body?.status !== 'success') throw new Error(`start refused: ${JSON.stringify(started.body)}`);
    let sessionRunning = true;
    cleanups.push(async () => {
      if (sessionRunning) await post('/api/translation/stop');
    });
    const t0 = Date.now();
    const elapsed = () => (Date.now() - t0) / 1000;
    const endAt = t0 + durationS * 1000;
    console.log(`soak: session started, ${args.minutes} min, seed ${args.seed}; writing ${path.relative(process.cwd(), csv)}`);

    // --- periodic activity, serialised against sampling
    const rest = restLock();
    let musicOn = false;
    const musicSpans = []; // [from, to] ms around each time music mode was on
    const activity = { listings: 0, swaps: 0, musicToggles: 0, failures: [] };
    const fail = (what, e) => {
      if (activity.failures.length < 20) activity.failures.push(`${Math.round(elapsed())} s ${what}: ${e?.message ?? e}`);
    };
    // The SRT swaps, in turn: each is one or two requests.
    const srtStart = (language, receiver) => ['/api/srt/start', { language, srt_url: receiver.url }];
    const swaps = [
      [srtStart('hi-IN', receivers[2])], // a stream moved to another receiver
      [['/api/srt/stop', { language: 'zh-CN' }], srtStart('zh-CN', receivers[0])], // off and on again
      [srtStart('hi-IN', receivers[1])], // and back
    ];
    let swapCount = 0;
    const timers = [];
    const every = (ms, offsetMs, fn) => {
      const tick = async () => {
        if (Date.now() >= endAt) return;
        await rest(fn).catch((e) => fail('periodic request', e));
      };
      timers.push(setTimeout(() => {
        tick();
        timers.push(setInterval(tick, ms));
      }, offsetMs));
    };
    every(5_000, 2_000, async () => {
      for (const p of ['/api/input-devices', '/api/output-devices', `/api/output-devices/${speakers}/layout`, `/api/input-devices/${mic}/layout`]) {
        const r = await get(p);
        if (r.status !== 200) fail(`GET ${p}`, `status ${r.status}`);
      }
      activity.listings += 1;
    });
    every(30_000, 15_000, async () => {
      for (const [route, body] of swaps[swapCount++ % swaps.length]) {
        const r = await post(route, body);
        if (r.body?.status !== 'success') fail(`${route} ${body.language}`, JSON.stringify(r.body));
      }
      activity.swaps += 1;
    });
    every(60_000, 40_000, async () => {
      const on = await post('/api/translation/music', { enabled: true });
      if (on.body?.music_mode !== true) fail('music on', JSON.stringify(on.body));
      musicOn = true;
      const from = Date.now();
      await sleep(6_000);
      const off = await post('/api/translation/music', { enabled: false });
      if (off.body?.music_mode !== false) fail('music off', JSON.stringify(off.body));
      musicOn = false;
      // A phrase that ended up to 4 s before may still be on its way out; one that ends up to
      // 3 s after began while the sound went straight through.
      musicSpans.push([from - 4_000, Date.now() + 3_000]);
      activity.musicToggles += 1;
    });

    // --- the speaker: phrases with pauses; each phrase's latency to every device channel
    const utterances = []; // { end, minute, latencies: [ms], missed }
    let phrasesPlayed = 0;
    const feeder = (async () => {
      while (Date.now() < endAt - 8_000) {
        const file = phrases[Math.floor(random() * phrases.length)];
        const startedAt = Date.now();
        await pulse.play(file);
        phrasesPlayed += 1;
        await sleep(150);
        const end = probes.mic.lastLoud(0);
        const pause = 4_500 + random() * 3_000;
        await sleep(pause - 150);
        if (!(end > startedAt)) continue; // nothing heard on the microphone
        if (musicOn || musicSpans.some(([a, b]) => end >= a && end <= b)) continue;
        const latencies = [];
        let missed = 0;
        for (const o of outputs) {
          const onset = o.probe.onsetBetween(o.channel, end, end + pause);
          if (onset === null) missed += 1;
          else latencies.push(onset - end);
        }
        utterances.push({ end, minute: Math.floor((end - t0) / 60_000), latencies, missed });
      }
    })();

    // --- sampling and the minute table
    writeFileSync(csv, 'minute,rss_mb,threads,fds,children,cpu_pct,phrases,lat_p50_ms,lat_p90_ms,lat_max_ms,missed,transcripts,translations,errors,srt_kb\n');
    writeFileSync(samplesCsv, 't_s,rss_kb,threads,fds,children,cpu_ticks\n');
    console.log('  min   RSS MB  thr  fds  chl  CPU %  phr   p50 ms   p90 ms   max ms  miss  trn  tra  err  SRT kB');
    const samples = [];
    let lastRow = { cpuTicks: sample(pid).cpuTicks, at: Date.now(), events: { ...events }, srt: receivers.reduce((a, r) => a + r.bytes(), 0) };
    let minute = 0;
    let nextSample = t0 + SAMPLE_EVERY_S * 1000;
    while (nextSample <= endAt) {
      await sleep(Math.max(0, nextSample - Date.now()));
      const s = await rest(async () => {
        await sleep(500); // let request threads of the last periodic request end
        return sample(pid);
      });
      if (!s) throw new Error(`the program ended during the run:\n${program.log().slice(-3000)}`);
      const t = Math.round((nextSample - t0) / 1000);
      samples.push({ t, ...s });
      appendFileSync(samplesCsv, `${t},${s.rssKb},${s.threads},${s.fds},${s.children},${s.cpuTicks}\n`);
      nextSample += SAMPLE_EVERY_S * 1000;
      if (t % 60 !== 0 && nextSample <= endAt) continue;
      // a minute (or the run's last part) is complete
      minute += 1;
      const now = Date.now();
      const cpuPct = (100 * (s.cpuTicks - lastRow.cpuTicks)) / TICKS_PER_S / ((now - lastRow.at) / 1000);
      const mine = utterances.filter((u) => u.minute === minute - 1);
      const lat = mine.flatMap((u) => u.latencies);
      const missed = mine.reduce((a, u) => a + u.missed, 0);
      const srtBytes = receivers.reduce((a, r) => a + r.bytes(), 0);
      const d = (k) => events[k] - lastRow.events[k];
      const row = {
        minute, rssMb: s.rssKb / 1024, threads: s.threads, fds: s.fds, children: s.children, cpuPct, phrases: mine.length,
        p50: percentile(lat, 50), p90: percentile(lat, 90), max: lat.length ? Math.max(...lat) : null, missed,
        transcripts: d('transcript'), translations: d('translation'), errors: d('error'), srtKb: (srtBytes - lastRow.srt) / 1024,
      };
      lastRow = { cpuTicks: s.cpuTicks, at: now, events: { ...events }, srt: srtBytes };
      console.log(`  ${fmt(row.minute, 3)}  ${fmt(row.rssMb, 7, 1)}  ${fmt(row.threads, 3)}  ${fmt(row.fds, 3)}  ${fmt(row.children, 3)}  ${fmt(row.cpuPct, 5, 1)}  ${fmt(row.phrases, 3)}  ${fmt(row.p50, 7)}  ${fmt(row.p90, 7)}  ${fmt(row.max, 7)}  ${fmt(row.missed, 4)}  ${fmt(row.transcripts, 3)}  ${fmt(row.translations, 3)}  ${fmt(row.errors, 3)}  ${fmt(row.srtKb, 6)}`);
      const cell = (v, digits = 0) => (v === null || Number.isNaN(v) ? '' : v.toFixed(digits));
      appendFileSync(csv, [row.minute, cell(row.rssMb, 2), row.threads, row.fds, row.children, cell(row.cpuPct, 2), row.phrases, cell(row.p50),
        cell(row.p90), cell(row.max), row.missed, row.transcripts, row.translations, row.errors, cell(row.srtKb)].join(',') + '\n');
    }
    for (const t of timers) clearTimeout(t), clearInterval(t);
    await feeder;
    await rest(async () => {}); // the last periodic request has ended

    // --- verdict on the session, then the way back to idle
    const verdict = judge(samples, durationS);
    const problems = [...verdict.problems];
    const stillConnected = { counter: counter.connected(), stuck: stuck.connected() };
    const stopped = await post('/api/translation/stop');
    sessionRunning = false;
    if (stopped.body?.status !== 'success') problems.push(`stop refused: ${JSON.stringify(stopped.body)}`);
    counter.close();
    await stuck.stop();
    const clientsEnd = await Promise.race([wsClients.exited, sleep(40_000).then(() => 'timeout')]);
    const clientsLine = wsClients.log().trim().split('\n').pop();
    await wsClients.stop('SIGKILL');
    let after = sample(pid);
    const back = () => after && after.threads <= idle.threads + 2 && after.children === 0 && after.fds <= idle.fds + 3;
    await waitFor(() => {
      after = sample(pid);
      return back();
    }, 30_000).catch(() => {});
    if (!after) problems.push('the program ended after the session');
    else if (!back()) {
      problems.push(`not back to idle 30 s after the stop: ${after.threads} threads (idle ${idle.threads}), ${after.fds} descriptors (idle ${idle.fds}), ${after.children} child processes`);
    }

    // --- report
    const lat = utterances.flatMap((u) => u.latencies);
    const missedAll = utterances.reduce((a, u) => a + u.missed, 0);
    const cpuAll = samples.length ? (100 * (samples.at(-1).cpuTicks - idle.cpuTicks)) / TICKS_PER_S / (samples.at(-1).t || 1) : null;
    console.log(`soak: warm-up ${warmupSeconds(durationS)} s ignored; ` + Object.entries(verdict.figures).map(([k, f]) =>
      `${k} ${JSON.stringify(Object.fromEntries(Object.entries(f).map(([a, b]) => [a, +b.toFixed(2)])))}`).join('; '));
    for (const n of verdict.notes) console.log(`soak: note: ${n}`);
    console.log(`soak: activity: ${phrasesPlayed} phrases, ${activity.listings} device listings, ${activity.swaps} SRT swaps, ${activity.musicToggles} music toggles, ` +
      `${google.delayed()} delayed service calls, SRT received ${(receivers.reduce((a, r) => a + r.bytes(), 0) / 1048576).toFixed(1)} MB; ` +
      `clients at the end: counter ${stillConnected.counter ? 'connected' : 'GONE'}, never-reading ${stillConnected.stuck ? 'running' : 'GONE'}, ` +
      `vx_ws_clients: ${clientsEnd === 'timeout' ? 'did not finish' : clientsLine}`);
    const logText = program.log();
    const dropped = (logText.match(/send buffer full/g) ?? []).length;
    console.log(`soak: events ${JSON.stringify(events)}; the program logged ${dropped} "send buffer full" lines`);
    for (const [text, n] of [...errorTexts].slice(0, 10)) console.log(`soak: error event x${n}: ${text}`);
    for (const f of activity.failures) console.log(`soak: request failed: ${f}`);
    if (after) console.log(`soak: after the stop: ${(after.rssKb / 1024).toFixed(1)} MB, ${after.threads} threads, ${after.fds} descriptors, ${after.children} child processes`);

    try {
      const { renderPlot } = await import('./plot.mjs');
      const png = path.join(args.out, 'soak.png');
      await renderPlot(csv, png);
      console.log(`soak: plot ${path.relative(process.cwd(), png)}`);
    } catch (e) {
      console.log(`soak: no plot (${String(e.message).split('\n')[0]})`);
    }

    for (const p of problems) console.log(`soak: FAIL ${p}`);
    const rss = samples.map((s) => s.rssKb / 1024);
    console.log(`soak: ${problems.length ? 'FAILED' : 'passed'}: ${args.minutes} min, RSS ${Math.min(...rss).toFixed(1)}-${Math.max(...rss).toFixed(1)} MB, ` +
      `threads ${Math.min(...samples.map((s) => s.threads))}-${Math.max(...samples.map((s) => s.threads))}, descriptors ${Math.min(...samples.map((s) => s.fds))}-${Math.max(...samples.map((s) => s.fds))}, ` +
      `CPU ${fmt(cpuAll, 0, 1).trim()} % of a core, latency p50 ${fmt(percentile(lat, 50), 0).trim()} ms p90 ${fmt(percentile(lat, 90), 0).trim()} ms max ${fmt(lat.length ? Math.max(...lat) : null, 0).trim()} ms ` +
      `over ${lat.length} sounds (${missedAll} missed), ${events.error} error events`);
    return problems.length ? 1 : 0;
  } finally {
    await cleanup();
  }
}

async function waitFor(check, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error('timed out');
    await sleep(200);
  }
}

main().then(
  (code) => process.exit(code),
  (e) => {
    console.log(`soak: FAILED: ${e?.stack ?? e}`);
    process.exit(1);
  },
);
