// A private PulseAudio server for the live browser tests, set up like the C++ tests' one:
// anonymous auth on a socket in a fresh folder, two stereo null sinks ("headphones", the default,
// and "speakers") and a virtual microphone ("virtmic") fed by the mono null sink "micsink".
// Sound played into "micsink" is what the program captures from "virtmic"; what the program
// plays on a sink is read back from the sink's monitor.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { runTool, startChild, waitUntil } from './proc.mjs';

export const SINKS = { headphones: 'Headphones', speakers: 'Speakers', micsink: 'Mic feed' };
export const MIC = { name: 'virtmic', description: 'Virtual Microphone' };

const describe = (text) => `device.description='${text}'`;

export async function startPulse() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vx-live-pulse-'));
  const socket = path.join(dir, 'native');
  const config = path.join(dir, 'server.pa');
  // The socket comes last: once it answers, every device exists.
  writeFileSync(
    config,
    [
      `load-module module-null-sink sink_name=headphones channels=2 rate=48000 sink_properties="${describe(SINKS.headphones)}"`,
      `load-module module-null-sink sink_name=speakers channels=2 rate=48000 sink_properties="${describe(SINKS.speakers)}"`,
      `load-module module-null-sink sink_name=micsink channels=1 rate=16000 sink_properties="${describe(SINKS.micsink)}"`,
      `load-module module-remap-source source_name=${MIC.name} master=micsink.monitor channels=1 source_properties="${describe(MIC.description)}"`,
      'set-default-sink headphones',
      `set-default-source ${MIC.name}`,
      `load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
      '',
    ].join('\n'),
  );
  const daemonEnv = { PATH: process.env.PATH, HOME: dir, XDG_RUNTIME_DIR: dir, XDG_CONFIG_HOME: dir };
  const daemon = startChild(
    ['pulseaudio', '-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit=yes', '--use-pid-file=no',
      '--system=no', '--log-target=stderr', '-F', config],
    { env: daemonEnv, stdout: 'ignore' },
  );
  const server = `unix:${socket}`;
  // What every client of this server needs in its environment.
  const env = { PULSE_SERVER: server };
  const clientEnv = { ...process.env, ...env, HOME: dir, XDG_RUNTIME_DIR: dir };
  const recorders = new Set();

  const pulse = {
    dir,
    server,
    env,
    log: daemon.log,
    // Plays a sound file into the virtual microphone (or another sink) and waits until it ends.
    async play(file, sink = 'micsink') {
      const r = await runTool(['paplay', '-d', sink, file], { env: clientEnv });
      if (r.code !== 0) throw new Error(`paplay -d ${sink} ${file} failed (${r.code}): ${r.stderr}`);
    },
    // Records a source (a sink's monitor: "speakers.monitor") from now on; see `startRecorder`.
    record(source, { channels = 1 } = {}) {
      const rec = startRecorder(source, clientEnv, channels);
      recorders.add(rec);
      const stop = rec.stop;
      rec.stop = async () => {
        recorders.delete(rec);
        await stop();
      };
      return rec;
    },
    // The RMS (0 to 1) of `seconds` of a source.
    async rmsOf(source, seconds) {
      const rec = pulse.record(source);
      try {
        await new Promise((r) => setTimeout(r, seconds * 1000));
      } finally {
        await rec.stop();
      }
      return rec.rms();
    },
    pactl: (...args) => runTool(['pactl', ...args], { env: clientEnv }),
    // Kills the sound server (it crashed): every stream on it ends.
    crash: () => daemon.stop('SIGKILL'),
    // The programs recording from a source right now (application.process.binary of each
    // source output), e.g. ["vernalux", "chromium"].
    async recordingPrograms(source = MIC.name) {
      const r = await pulse.pactl('--format=json', 'list', 'source-outputs');
      if (r.code !== 0) throw new Error(`pactl list source-outputs failed: ${r.stderr}`);
      const sources = JSON.parse((await pulse.pactl('--format=json', 'list', 'sources')).stdout.toString('utf8'));
      const index = sources.find((x) => x.name === source)?.index;
      return JSON.parse(r.stdout.toString('utf8'))
        .filter((o) => o.source === index)
        .map((o) => o.properties?.['application.process.binary'] ?? '?')
        .sort();
    },
    async stop() {
      for (const rec of [...recorders]) await rec.stop();
      await daemon.stop('SIGKILL');
      rmSync(dir, { recursive: true, force: true });
    },
  };

  try {
    await waitUntil(async () => {
      if (!daemon.running()) throw new Error(`pulseaudio exited during start-up:\n${daemon.log()}`);
      return (await pulse.pactl('info')).code === 0;
    }, 'the private PulseAudio server to answer', 20_000);
  } catch (e) {
    await pulse.stop();
    throw e;
  }
  return pulse;
}

const RATE = 16000;
const WINDOW = RATE / 10; // 100 ms

// parec on `source`, 16-bit at 16 kHz with `channels` channels (a stereo sink's monitor: 2, to
// tell its left and right apart). Keeps the RMS (0 to 1) of every 100 ms window of each channel
// with its arrival time. `channel`: which one to read (0 = left), or null for all of them
// together. rms(fromMs, channel): RMS of the windows that arrived after `fromMs` (a Date.now()
// value; default all); loudest(fromMs, channel): the highest window RMS; waitForSound(threshold,
// timeoutMs, fromMs, channel): resolves with the loudest window once one exceeds the threshold.
function startRecorder(source, env, channels = 1) {
  const windows = []; // { t, sums: [per channel], n: frames }
  let sums = new Array(channels).fill(0);
  let frames = 0;
  let carry = null;
  const frameBytes = 2 * channels;
  const child = startChild(
    ['parec', '-d', source, '--raw', '--format=s16le', `--rate=${RATE}`, `--channels=${channels}`, '--latency-msec=20'],
    {
      env,
      onStdout: (chunk) => {
        const buf = carry ? Buffer.concat([carry, chunk]) : chunk;
        const whole = buf.length - (buf.length % frameBytes);
        carry = whole < buf.length ? Buffer.from(buf.subarray(whole)) : null;
        for (let i = 0; i < whole; i += frameBytes) {
          for (let c = 0; c < channels; c++) {
            const v = buf.readInt16LE(i + 2 * c) / 32768;
            sums[c] += v * v;
          }
          frames += 1;
          if (frames === WINDOW) {
            windows.push({ t: Date.now(), sums, n: frames });
            sums = new Array(channels).fill(0);
            frames = 0;
          }
        }
      },
    },
  );
  const since = (fromMs) => windows.filter((w) => w.t >= fromMs);
  const sumOf = (w, channel) => (channel === null ? w.sums.reduce((a, b) => a + b, 0) : w.sums[channel]);
  const samplesOf = (w, channel) => (channel === null ? w.n * channels : w.n);
  const loudest = (fromMs = 0, channel = null) => Math.max(0, ...since(fromMs).map((w) => Math.sqrt(sumOf(w, channel) / samplesOf(w, channel))));
  return {
    rms(fromMs = 0, channel = null) {
      const list = since(fromMs);
      const total = list.reduce((a, w) => a + samplesOf(w, channel), 0);
      return total ? Math.sqrt(list.reduce((a, w) => a + sumOf(w, channel), 0) / total) : 0;
    },
    loudest,
    seconds: () => (windows.length * WINDOW) / RATE,
    running: child.running,
    async waitForSound(threshold, timeoutMs = 30_000, fromMs = 0, channel = null) {
      await waitUntil(() => loudest(fromMs, channel) > threshold,
        `sound above RMS ${threshold} on ${source}${channel === null ? '' : ` channel ${channel}`}`, timeoutMs, 200).catch((e) => {
        throw new Error(`${e.message} (loudest window ${loudest(fromMs, channel).toFixed(4)}, ${windows.length} windows)`);
      });
      return loudest(fromMs, channel);
    },
    stop: () => child.stop('SIGKILL'),
  };
}
