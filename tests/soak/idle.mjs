// The idle figures: the program headless with nothing to do, then with a running session that
// hears only silence (one target on a device; then four, two of them also on SRT, as in the soak
// run). For each: CPU as % of one core over SECONDS (utime + stime of /proc/<pid>/stat), RSS at
// the end, and the threads that used the CPU (from /proc/<pid>/task/*/stat), busiest first.
//   node tests/soak/idle.mjs <program> [seconds=60]
import { existsSync } from 'node:fs';
import path from 'node:path';
import { deviceIndex } from '../frontend/live_kit.mjs';
import { hasTool } from '../frontend/proc.mjs';
import { startProgram } from '../frontend/program.mjs';
import { MIC, SINKS, startPulse } from '../frontend/pulse.mjs';
import { TICKS_PER_S, busiestThreads, sample, threadTicks } from './procstat.mjs';
import { request, seededRandom, sessionRequest, startSlowGoogle, startSrtReceiver, uniqueTranscripts } from './soak_kit.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// CPU % of a core over `seconds`, RSS at the end and the busiest threads.
async function measure(pid, seconds) {
  const before = sample(pid);
  const threadsBefore = threadTicks(pid);
  const t = Date.now();
  await sleep(seconds * 1000);
  const after = sample(pid);
  const wall = (Date.now() - t) / 1000;
  const busy = busiestThreads(threadsBefore, threadTicks(pid)).slice(0, 6);
  return {
    cpuPct: (100 * (after.cpuTicks - before.cpuTicks)) / TICKS_PER_S / wall,
    rssMb: after.rssKb / 1024,
    threads: after.threads,
    busy: busy.map((b) => `${b.comm}[${b.tid}] ${((100 * b.ticks) / TICKS_PER_S / wall).toFixed(2)} %`).join(', ') || 'none',
  };
}

const line = (what, m) =>
  console.log(`idle: ${what.padEnd(34)} CPU ${m.cpuPct.toFixed(2).padStart(5)} % of a core, RSS ${m.rssMb.toFixed(1)} MB, ${m.threads} threads; busiest: ${m.busy}`);

async function main() {
  const program = process.argv[2] ? path.resolve(process.argv[2]) : null;
  const seconds = Number(process.argv[3] ?? 60);
  const missing = ['setpriv', 'pulseaudio', 'pactl', 'srt-live-transmit', 'ffmpeg'].filter((t) => !hasTool(t));
  if (!program || !existsSync(program)) missing.push('the program');
  if (missing.length) {
    console.log(`idle: skipped, missing: ${missing.join(', ')}`);
    return 77;
  }
  const pulse = await startPulse();
  const random = seededRandom(1);
  const google = await startSlowGoogle({ random, transcripts: uniqueTranscripts(100, random) });
  const receivers = [await startSrtReceiver(), await startSrtReceiver()];
  let vx = null;
  try {
    vx = await startProgram(program, 'http://127.0.0.1:9', { env: { ...google.env, ...pulse.env } });
    await sleep(5000);
    line('started, idle', await measure(vx.pid, seconds));
    const speakers = await deviceIndex(vx, 'output', SINKS.speakers);
    const headphones = await deviceIndex(vx, 'output', SINKS.headphones);
    const mic = await deviceIndex(vx, 'input', MIC.description);
    await sleep(2000);
    line('idle after a device listing', await measure(vx.pid, seconds));
    const sessions = [
      ['session, 1 target, silence', [{ language: 'fr-FR', device: speakers, channels: [0], srt: null }]],
      ['session, 4 targets (2 SRT), silence', [
        { language: 'fr-FR', device: speakers, channels: [0], srt: null },
        { language: 'de-DE', device: speakers, channels: [1], srt: null },
        { language: 'zh-CN', device: headphones, channels: [0], srt: receivers[0].url },
        { language: 'hi-IN', device: headphones, channels: [1], srt: receivers[1].url },
      ]],
    ];
    for (const [what, targets] of sessions) {
      const r = await request(vx.url, 'POST', '/api/translation/start', sessionRequest(mic, targets));
      if (r.body?.status !== 'success') throw new Error(`start refused: ${JSON.stringify(r.body)}`);
      await sleep(5000);
      line(what, await measure(vx.pid, seconds));
      await request(vx.url, 'POST', '/api/translation/stop');
      await sleep(2000);
    }
    line('idle after the sessions', await measure(vx.pid, seconds));
    return 0;
  } finally {
    await vx?.stop();
    for (const r of receivers) await r.stop();
    await google.stop();
    await pulse.stop();
  }
}

main().then(
  (code) => process.exit(code),
  (e) => {
    console.log(`idle: FAILED: ${e?.stack ?? e}`);
    process.exit(1);
  },
);
