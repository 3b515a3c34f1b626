// An SRT listener on a free loopback UDP port (srt-live-transmit) writing what it receives to a
// file, and ffprobe's view of that file. Stop it explicitly: a stale listener keeps its port.
import dgram from 'node:dgram';
import { closeSync, mkdtempSync, openSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { runTool, startChild, waitUntil } from './proc.mjs';

export function freeUdpPort() {
  return new Promise((resolve, reject) => {
    const sock = dgram.createSocket('udp4');
    sock.once('error', reject);
    sock.bind(0, '127.0.0.1', () => {
      const { port } = sock.address();
      sock.close(() => resolve(port));
    });
  });
}

// `passphrase`: the listener refuses callers without it (10 characters or more).
export async function startSrtListener({ passphrase = '' } = {}) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vx-srt-'));
  const file = path.join(dir, 'received.ts');
  const port = await freeUdpPort();
  let target = `srt://127.0.0.1:${port}?mode=listener`;
  if (passphrase) target += `&passphrase=${encodeURIComponent(passphrase)}`;
  const fd = openSync(file, 'w');
  const child = startChild(['srt-live-transmit', target, 'file://con'], { stdout: fd });
  closeSync(fd);
  const size = () => {
    try {
      return statSync(file).size;
    } catch {
      return 0;
    }
  };
  // srt-live-transmit says nothing when it is ready; give it a moment to bind, and fail early
  // when it exits (the port was taken).
  await new Promise((r) => setTimeout(r, 300));
  if (!child.running()) {
    rmSync(dir, { recursive: true, force: true });
    throw new Error(`srt-live-transmit did not start: ${child.log()}`);
  }
  return {
    port,
    // The address a caller sends to; `streamid` as the live platform's ingest addresses carry one.
    url: (streamid) => `srt://127.0.0.1:${port}${streamid ? `?streamid=${encodeURIComponent(streamid)}` : ''}`,
    file,
    size,
    log: child.log,
    // Waits until `bytes` arrived.
    waitForData: (bytes = 32 * 1024, timeoutMs = 60_000) =>
      waitUntil(() => size() >= bytes, `${bytes} bytes on the SRT listener (have ${size()}); log: ${child.log().slice(-500)}`, timeoutMs, 200),
    probe: () => probe(file),
    async stop() {
      await child.stop('SIGKILL');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The streams ffprobe finds in a file: [{ codec_type, codec_name, sample_rate, channels }].
export async function probe(file) {
  const r = await runTool([
    'ffprobe', '-v', 'error', '-show_entries', 'stream=codec_type,codec_name,sample_rate,channels', '-of', 'json', file,
  ]);
  if (r.code !== 0) throw new Error(`ffprobe ${file} failed (${r.code}): ${r.stderr}`);
  return JSON.parse(r.stdout.toString('utf8')).streams ?? [];
}
