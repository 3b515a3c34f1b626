// Pieces of the soak run and the idle figures: a seeded random source, the fake Google services
// behind a proxy that answers after a random delay, plain HTTP requests on fresh connections
// (no kept-alive connection holds a request thread of the program between samples), raw
// WebSocket clients on the event channel (one counting events, one that never reads), SRT
// receivers that count what arrives, sound probes that time onsets and ends of sound, and the
// start request of a live session.
import http from 'node:http';
import net from 'node:net';
import { startFakeGoogle } from '../frontend/fake_google.mjs';
import { startChild } from '../frontend/proc.mjs';
import { freeUdpPort } from '../frontend/srt.mjs';

// mulberry32: a small seeded generator of numbers in [0, 1).
export function seededRandom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// `count` transcripts that share no more than chance with each other, so that the program's
// guard against repeating its own speech never drops one: six made-up words each.
export function uniqueTranscripts(count, random) {
  const syllables = ['ka', 'lo', 'mi', 'ta', 'ne', 'su', 'ri', 'po', 'da', 've', 'zu', 'fe', 'go', 'hi', 'ju', 'wa', 'xo', 'by'];
  const word = () => Array.from({ length: 2 + Math.floor(random() * 3) }, () => syllables[Math.floor(random() * syllables.length)]).join('');
  return Array.from({ length: count }, () => Array.from({ length: 6 }, word).join(' '));
}

// The fake Google speech services (tests/frontend/fake_google.mjs) behind a proxy that holds
// every recognition, translation and synthesis request for a random 150-600 ms before passing
// it on; the token route answers at once. `env` points the program at the proxy.
export async function startSlowGoogle({ random, transcripts, minMs = 150, maxMs = 600 }) {
  const google = await startFakeGoogle({ transcripts });
  const upstream = new URL(google.url);
  const agent = new http.Agent({ keepAlive: true });
  let delayed = 0;
  const proxy = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const wait = req.url.startsWith('/token') ? 0 : minMs + random() * (maxMs - minMs);
      if (wait) delayed += 1;
      setTimeout(() => {
        const headers = { ...req.headers, host: upstream.host };
        const up = http.request({ host: upstream.hostname, port: upstream.port, method: req.method, path: req.url, headers, agent }, (ur) => {
          res.writeHead(ur.statusCode, ur.headers);
          ur.pipe(res);
        });
        up.on('error', (e) => {
          res.writeHead(502);
          res.end(String(e));
        });
        up.end(Buffer.concat(chunks));
      }, wait);
    });
  });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${proxy.address().port}`;
  return {
    google,
    delayed: () => delayed,
    env: { ...google.env, GOOGLE_SPEECH_URL: url, GOOGLE_TRANSLATE_URL: url, GOOGLE_TTS_URL: url },
    async stop() {
      proxy.closeAllConnections?.();
      await new Promise((resolve) => proxy.close(resolve));
      agent.destroy();
      await google.stop();
    },
  };
}

// One request on a connection of its own, closed after the reply: { status, body } (body parsed
// as JSON when it is JSON).
export function request(baseUrl, method, path, body = undefined, timeoutMs = 30_000) {
  const u = new URL(path, baseUrl);
  const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: u.hostname, port: u.port, method, path: u.pathname + u.search, agent: false, timeout: timeoutMs,
        headers: data ? { 'Content-Type': 'application/json', 'Content-Length': data.length } : {} },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8');
          let parsed = text;
          try {
            parsed = JSON.parse(text);
          } catch {
            // plain text
          }
          resolve({ status: res.statusCode, body: parsed });
        });
      },
    );
    req.on('timeout', () => req.destroy(new Error(`${method} ${path}: no answer within ${timeoutMs} ms`)));
    req.on('error', reject);
    if (data) req.write(data);
    req.end();
  });
}

// A WebSocket client on /ws/translation written on a bare socket: every text frame is parsed as
// an event and handed to `onEvent`({type, content}).
export function rawWsClient(port, { onEvent = () => {} } = {}) {
  return new Promise((resolve, reject) => {
    const sock = net.connect({ host: '127.0.0.1', port });
    let buf = Buffer.alloc(0);
    let open = false;
    let closed = false;
    sock.once('close', () => (closed = true));
    sock.on('error', (e) => {
      if (!open) reject(e);
    });
    sock.on('connect', () => {
      const key = Buffer.from(Array.from({ length: 16 }, (_, i) => i * 7)).toString('base64');
      sock.write(`GET /ws/translation HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
        `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
    });
    const frames = () => {
      for (;;) {
        if (buf.length < 2) return;
        const op = buf[0] & 0x0f;
        let len = buf[1] & 0x7f;
        let at = 2;
        if (len === 126) {
          if (buf.length < 4) return;
          len = buf.readUInt16BE(2);
          at = 4;
        } else if (len === 127) {
          if (buf.length < 10) return;
          len = Number(buf.readBigUInt64BE(2));
          at = 10;
        }
        if (buf.length < at + len) return;
        const payload = buf.subarray(at, at + len);
        buf = buf.subarray(at + len);
        if (op === 1) {
          try {
            onEvent(JSON.parse(payload.toString('utf8')));
          } catch {
            onEvent({ type: '?', content: payload.toString('utf8') });
          }
        }
      }
    };
    sock.on('data', (chunk) => {
      buf = Buffer.concat([buf, chunk]);
      if (!open) {
        const end = buf.indexOf('\r\n\r\n');
        if (end < 0) return;
        const head = buf.subarray(0, end).toString('latin1');
        if (!/^HTTP\/1\.1 101/.test(head)) {
          sock.destroy();
          reject(new Error(`handshake refused: ${head.split('\r\n')[0]}`));
          return;
        }
        open = true;
        buf = buf.subarray(end + 4);
        resolve({ connected: () => !closed, close: () => sock.destroy() });
      }
      frames();
    });
  });
}

// A client that completes the WebSocket handshake and then never reads again. Python, because
// its receive buffer can be made small before it connects (Node cannot), so the program's writes
// to it back up after a few kilobytes instead of a few megabytes.
const STUCK_CLIENT = `
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
s.connect(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"GET /ws/translation HTTP/1.1\\r\\nHost: 127.0.0.1:" + sys.argv[1].encode() + b"\\r\\nUpgrade: websocket\\r\\nConnection: Upgrade\\r\\n"
          b"Sec-WebSocket-Key: AAECAwQFBgcICQoLDA0ODw==\\r\\nSec-WebSocket-Version: 13\\r\\n\\r\\n")
head = b""
while b"\\r\\n\\r\\n" not in head:
    more = s.recv(1)
    if not more:
        sys.exit("closed during the handshake")
    head += more
print(head.split(b"\\r\\n")[0].decode(), flush=True)
while True:
    time.sleep(3600)
`;

export async function startStuckWsClient(port) {
  const child = startChild(['python3', '-c', STUCK_CLIENT, String(port)]);
  const end = Date.now() + 10_000;
  while (!/HTTP\/1\.1 101/.test(child.log())) {
    if (!child.running() || Date.now() > end) {
      await child.stop('SIGKILL');
      throw new Error(`the client that never reads did not connect: ${child.log()}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return { connected: child.running, stop: () => child.stop('SIGKILL') };
}

// An SRT listener (srt-live-transmit, reconnecting after each caller) on a free loopback port
// that counts the bytes it receives instead of keeping them.
export async function startSrtReceiver() {
  const port = await freeUdpPort();
  let bytes = 0;
  const child = startChild(['srt-live-transmit', '-a:yes', `srt://127.0.0.1:${port}?mode=listener`, 'file://con'], {
    onStdout: (chunk) => (bytes += chunk.length),
  });
  await new Promise((r) => setTimeout(r, 300));
  if (!child.running()) throw new Error(`srt-live-transmit did not start: ${child.log()}`);
  return { port, url: `srt://127.0.0.1:${port}`, bytes: () => bytes, running: child.running, log: child.log, stop: () => child.stop('SIGKILL') };
}

// parec on a source, 16-bit 16 kHz, cut into 10 ms windows per channel. A window is loud above
// `threshold` RMS. Per channel it keeps the time the last loud window ended (`lastLoud`) and the
// times sound began after at least 100 ms of quiet (`onsetsAfter`), for the last two minutes.
// Times are Date.now() values, corrected for where in a delivered chunk the window lies.
export function startProbe(source, env, { channels = 1, threshold = 0.02 } = {}) {
  const RATE = 16000;
  const WINDOW = RATE / 100;
  const frameBytes = 2 * channels;
  const state = Array.from({ length: channels }, () => ({ sum: 0, lastLoud: 0, quietWindows: 1000, onsets: [] }));
  let frames = 0;
  let carry = null;
  const child = startChild(
    ['parec', '-d', source, '--raw', '--format=s16le', `--rate=${RATE}`, `--channels=${channels}`, '--latency-msec=10'],
    {
      env,
      onStdout: (chunk) => {
        const now = Date.now();
        const data = carry ? Buffer.concat([carry, chunk]) : chunk;
        const whole = data.length - (data.length % frameBytes);
        carry = whole < data.length ? Buffer.from(data.subarray(whole)) : null;
        const total = whole / frameBytes;
        for (let f = 0; f < total; f++) {
          for (let c = 0; c < channels; c++) {
            const v = data.readInt16LE(f * frameBytes + 2 * c) / 32768;
            state[c].sum += v * v;
          }
          if (++frames < WINDOW) continue;
          frames = 0;
          const t = now - ((total - 1 - f) * 1000) / RATE;
          for (const s of state) {
            const loud = Math.sqrt(s.sum / WINDOW) > threshold;
            s.sum = 0;
            if (loud) {
              if (s.quietWindows >= 10) s.onsets.push(t - 10);
              s.quietWindows = 0;
              s.lastLoud = t;
            } else {
              s.quietWindows += 1;
            }
            while (s.onsets.length && s.onsets[0] < now - 120_000) s.onsets.shift();
          }
        }
      },
    },
  );
  return {
    lastLoud: (channel = 0) => state[channel].lastLoud,
    // The first onset on `channel` after `from` and before `to`, or null.
    onsetBetween: (channel, from, to) => state[channel].onsets.find((t) => t > from && t < to) ?? null,
    running: child.running,
    log: child.log,
    stop: () => child.stop('SIGKILL'),
  };
}

// The start request of a microphone session on input device `mic` with `targets`:
// [{ language, device, channels: [indices], srt: url or null }].
export function sessionRequest(mic, targets) {
  return {
    audio_source: { mode: 'microphone', device_index: mic },
    languages: {
      input_language: 'en-US',
      output_channels: targets.map((t) => ({ language: t.language, device_index: t.device, channel_indices: t.channels })),
    },
    srt_channels: targets.filter((t) => t.srt).map((t) => ({ language: t.language, srt_url: t.srt })),
  };
}
