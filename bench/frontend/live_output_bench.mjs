#!/usr/bin/env node
// Browser benchmark of the Live Output list (not a test: it prints figures and asserts nothing).
//
//   node bench/frontend/live_output_bench.mjs [--mode auto|page|harness] [--channel socket|route] [--runs N]
//
// The built interface (frontend/dist, `npm run build` in frontend/) is served by a small static
// server on a loopback port; chromium (playwright-core) opens the live page as a guest with the
// control server's routes answered by `page.route` and the event channel served by the same
// server as real WebSocket frames (or, with --channel route, played through
// `page.routeWebSocket`, whose protocol round trips cost more than the page's own work: about
// 1 to 1.5 s of lag for 1000 messages on a loaded 2-core machine). "harness" serves a page of its own instead (bench/frontend/harness: the event
// channel hook, the segment reducer and the Live Output card, built here with the interface's
// Vite); "auto" uses the live page when the build has it, else the harness.
//
// Measured per run:
//   burst    500 transcript + translation pairs sent within one second: from sending the first
//            message to the frame that shows the last translation (apply_ms), from sending the
//            last message to that frame (lag_ms), frame times during the burst and long tasks.
//            Sender and page share the machine's clock.
//   scroll   with 2,000 segments in the list, the list scrolled 240 px every frame for 4 s:
//            frame times p50/p95/max, frames over 25 ms, the most list rows in the page at once.
//   floor    before each run, the same burst to a page that only counts the messages, and the
//            same scrolling of a static list: what the machine and the channel cost by themselves
//            (the machine is shared; compare each figure with its floor).
import { createHash } from 'node:crypto';
import http from 'node:http';
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const FRONTEND = path.join(ROOT, 'frontend');
const HARNESS = path.join(ROOT, 'bench/frontend/harness');
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const requireFromFrontend = createRequire(path.join(FRONTEND, 'package.json'));

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : dflt;
};
const MODE = opt('mode', 'auto');
const CHANNEL = opt('channel', 'socket'); // "socket": a WebSocket server here; "route": page.routeWebSocket
const RUNS = Math.max(1, Number(opt('runs', process.env.VX_BENCH_RUNS ?? '3')) || 3);
const BURST_PAIRS = 500;
const BURST_MS = 1000;
const TOTAL_SEGMENTS = 2000;
const SCROLL_MS = 4000;
const SCROLL_STEP_PX = 240;
const LIST = '[aria-label="Live translations, newest first"]';

// ---------------------------------------------------------------- static server

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
  '.ico': 'image/x-icon',
};

// A page that only counts channel messages: the floor under the figures of a real page.
// Its list scrolls with nothing to render: the floor under the scrolling figures.
const FLOOR_ROWS = Array.from({ length: 22 }, (_, i) => `<li style="height:96px">Phrase numéro ${i}</li>`).join('');
const FLOOR_PAGE = `<!doctype html><html lang="en"><title>channel floor</title><body><p id="n">0</p>
<div id="floor-list" style="height:560px;overflow-y:auto"><div style="height:170000px"></div><ol>${FLOOR_ROWS}</ol></div><script>
  window.__vxCount = 0;
  const ws = new WebSocket(location.origin.replace('http', 'ws') + '/ws/translation');
  ws.onmessage = () => { window.__vxCount += 1; };
</script></body></html>`;

// The event channel as the program serves it: text frames on an upgraded connection of the
// same server. Only what the page needs: the handshake and unmasked text frames out; whatever
// the page sends is ignored.
function acceptChannel(req, socket, onChannel) {
  const key = req.headers['sec-websocket-key'];
  if (new URL(req.url, 'http://x').pathname !== '/ws/translation' || typeof key !== 'string') {
    socket.end('HTTP/1.1 400 Bad Request\r\n\r\n');
    return;
  }
  const accept = createHash('sha1').update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
  socket.setNoDelay(true);
  socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
  socket.on('data', () => {});
  socket.on('error', () => {});
  onChannel({
    send(text) {
      const body = Buffer.from(text, 'utf8');
      const head =
        body.length < 126
          ? Buffer.from([0x81, body.length])
          : body.length < 65536
            ? Buffer.from([0x81, 126, body.length >> 8, body.length & 255])
            : Buffer.concat([Buffer.from([0x81, 127]), (() => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(body.length)); return b; })()]);
      if (!socket.destroyed) socket.write(Buffer.concat([head, body]));
    },
  });
}

// Files of `dir`; any other path is answered with index.html (the application's routes). The
// newest event-channel connection is handed to `server.onChannel`.
function serve(dir) {
  const server = http.createServer((req, res) => {
    if (req.url === '/__channel-floor') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(FLOOR_PAGE);
      return;
    }
    const clean = path.normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = path.join(dir, clean);
    if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory()) {
      const nested = path.join(file, 'index.html');
      file = file.startsWith(dir) && existsSync(nested) ? nested : path.join(dir, 'index.html');
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
    createReadStream(file).pipe(res);
  });
  server.onChannel = () => {};
  server.on('upgrade', (req, socket) => acceptChannel(req, socket, (ch) => server.onChannel(ch)));
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// ---------------------------------------------------------------- harness build

async function buildHarness() {
  const out = mkdtempSync(path.join(os.tmpdir(), 'vx-live-output-bench-'));
  const { build } = await import(pathToFileURL(requireFromFrontend.resolve('vite')).href);
  const react = (await import(pathToFileURL(requireFromFrontend.resolve('@vitejs/plugin-react')).href)).default;
  const modules = path.join(FRONTEND, 'node_modules');
  await build({
    root: HARNESS,
    configFile: false,
    logLevel: 'warn',
    plugins: [react()],
    // The harness lies outside the interface's folder: its packages come from the interface's.
    resolve: { alias: [{ find: /^(react|react-dom|react-i18next|i18next)(\/.*)?$/, replacement: `${modules}/$1$2` }] },
    build: { outDir: out, emptyOutDir: true },
  });
  return out;
}

// ---------------------------------------------------------------- control server stand-in

const LANGUAGES = [
  { code: 'en-US', name: 'English' },
  { code: 'fr-FR', name: 'French' },
];
const DEVICE = (index, name) => ({ index, name, channels: 2, sample_rate: 48000, host_api: 'bench' });

function apiReply(pathname) {
  if (pathname === '/api/languages') return { languages: LANGUAGES };
  if (pathname === '/api/audio-sources') return { sources: [{ id: 'microphone', name: 'Microphone', icon: 'mic' }] };
  if (pathname === '/api/input-devices') return { devices: [DEVICE(0, 'Bench microphone')] };
  if (pathname === '/api/output-devices') return { devices: [DEVICE(1, 'Bench speakers')] };
  if (pathname === '/api/applications') return { applications: [] };
  if (pathname === '/api/translation/start') return { message: 'started', status: 'success' };
  if (pathname === '/api/translation/stop') return { message: 'stopped', status: 'success' };
  if (pathname === '/api/translation/music') return { music_mode: false, status: 'success' };
  if (pathname === '/api/srt/status') return { active_streams: [] };
  if (pathname === '/api/app-version') return { version: '0.1.0' };
  return {};
}

async function openContext(browser, server) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addInitScript(() => {
    sessionStorage.setItem('guest-mode', '1');
    localStorage.setItem('vernalux_walkthrough_home_seen', 'true');
    localStorage.setItem('vernalux_walkthrough_live_seen', 'true');
    localStorage.setItem('vernalux_live_mode', 'conversation');
    localStorage.setItem('vernalux_language_settings', JSON.stringify({ inputLanguage: 'en-US', outputLanguages: ['fr-FR'] }));
    sessionStorage.setItem('deviceIndex', '0');
    sessionStorage.setItem('outputDeviceIndex', '1');
    sessionStorage.setItem('sessionTitle', 'Bench');
  });
  await context.route('**/api/**', (route) => {
    const { pathname } = new URL(route.request().url());
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(apiReply(pathname)) });
  });
  await context.route('https://live.vernalux.app/**', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{}' }));
  let resolveChannel;
  const channel = new Promise((r) => (resolveChannel = r));
  if (CHANNEL === 'route') await context.routeWebSocket(/\/ws\/translation$/, (ws) => resolveChannel(ws));
  else server.onChannel = resolveChannel;
  return { context, channel };
}

// ---------------------------------------------------------------- measurements in the page

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const progress = (what) => process.stderr.write(`  ${what}\n`);
// A step that must finish within `ms`, or the run fails saying which step hung.
const within = (ms, what, promise) =>
  Promise.race([promise, sleep(ms).then(() => Promise.reject(new Error(`timed out after ${ms} ms: ${what}`)))]);

// Sends `pairs` transcript + translation pairs numbered from `from`, spread evenly over `spanMs`.
async function sendPairs(ws, from, pairs, spanMs) {
  const start = Date.now();
  let last = start;
  for (let i = 0; i < pairs; i++) {
    const due = start + (spanMs * i) / pairs;
    const wait = due - Date.now();
    if (wait > 0) await sleep(wait);
    const n = from + i;
    ws.send(JSON.stringify({ type: 'transcript', content: `Sentence number ${n} as it was spoken into the microphone` }));
    ws.send(JSON.stringify({ type: 'translation', content: `Phrase numéro ${n} telle qu'elle a été traduite` }));
    last = Date.now();
  }
  return { first: start, last };
}

// Starts watching, in the page, for the frame that shows translation `n` at the top of the list;
// also records frame times and long tasks until then.
function watchFor(page, n) {
  return page.evaluate(
    ({ list, want }) =>
      new Promise((resolve) => {
        const frames = [];
        const longTasks = [];
        const po = new PerformanceObserver((l) => l.getEntries().forEach((e) => longTasks.push(e.duration)));
        try {
          po.observe({ type: 'longtask', buffered: false });
        } catch {
          // no long-task timing in this browser
        }
        let last = null;
        const tick = (ts) => {
          if (last !== null) frames.push(ts - last);
          last = ts;
          const top = document.querySelector(`${list} li`);
          if (top && top.textContent.includes(want)) {
            po.disconnect();
            // the frame's time on the wall clock, which the sender shares
            resolve({ shownAt: performance.timeOrigin + ts, frames, longTasks });
          } else requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
    { list: LIST, want: `Phrase numéro ${n} ` },
  );
}

function scrollList(page, list = LIST) {
  return page.evaluate(
    ({ list, ms, step }) =>
      new Promise((resolve) => {
        const el = document.querySelector(list);
        const frames = [];
        const longTasks = [];
        const po = new PerformanceObserver((l) => l.getEntries().forEach((e) => longTasks.push(e.duration)));
        try {
          po.observe({ type: 'longtask', buffered: false });
        } catch {
          // no long-task timing in this browser
        }
        let maxRows = 0;
        let dir = 1;
        let last = null;
        let end = null;
        const tick = (ts) => {
          if (end === null) end = ts + ms;
          if (last !== null) frames.push(ts - last);
          last = ts;
          maxRows = Math.max(maxRows, el.querySelectorAll('li').length);
          if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) dir = -1;
          else if (el.scrollTop <= 0) dir = 1;
          el.scrollTop += dir * step;
          if (ts < end) requestAnimationFrame(tick);
          else {
            po.disconnect();
            resolve({ frames, longTasks, maxRows, scrollHeight: el.scrollHeight, pageNodes: document.getElementsByTagName('*').length });
          }
        };
        requestAnimationFrame(tick);
      }),
    { list, ms: SCROLL_MS, step: SCROLL_STEP_PX },
  );
}

const pct = (xs, p) => {
  if (xs.length === 0) return 0;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const r1 = (x) => Math.round(x * 10) / 10;
const frameFigures = (frames) => ({
  p50: r1(pct(frames, 50)),
  p95: r1(pct(frames, 95)),
  max: r1(Math.max(0, ...frames)),
  over25: frames.filter((f) => f > 25).length,
  frames: frames.length,
});

// ---------------------------------------------------------------- one run

async function hasLivePage(browser, server, baseUrl) {
  const { context } = await openContext(browser, server);
  try {
    progress('looking for the live page');
    const page = await context.newPage();
    await page.goto(`${baseUrl}/dashboard/liveSession`, { timeout: 30_000 });
    progress('live page address loaded');
    await page.locator('#tour-main-button').waitFor({ timeout: 15_000 });
    return true;
  } catch {
    return false;
  } finally {
    progress('closing the probe');
    await within(30_000, 'closing the probe page', context.close()).catch(() => undefined);
  }
}

// The same burst to a page that only counts the messages.
async function channelFloor(browser, server, baseUrl) {
  const { context, channel } = await openContext(browser, server);
  try {
    const page = await context.newPage();
    await page.goto(`${baseUrl}/__channel-floor`);
    const ws = await within(60_000, 'the floor page opening the event channel', channel);
    await sleep(300);
    const sent = await sendPairs(ws, 1, BURST_PAIRS, BURST_MS);
    const doneAt = await page.evaluate(
      (want) =>
        new Promise((resolve) => {
          const tick = (ts) => (window.__vxCount >= want ? resolve(performance.timeOrigin + ts) : requestAnimationFrame(tick));
          requestAnimationFrame(tick);
        }),
      2 * BURST_PAIRS,
    );
    const scroll = await scrollList(page, '#floor-list');
    return { apply_ms: r1(doneAt - sent.first), lag_ms: r1(doneAt - sent.last), scroll: frameFigures(scroll.frames) };
  } finally {
    await context.close();
  }
}

async function runOnce(browser, server, baseUrl, mode) {
  const { context, channel } = await openContext(browser, server);
  try {
    const page = await context.newPage();
    page.setDefaultTimeout(60_000);
    if (mode === 'page') {
      await page.goto(`${baseUrl}/dashboard/liveSession`);
      await page.locator('#tour-main-button').click();
    } else {
      await page.goto(`${baseUrl}/`);
    }
    const ws = await within(60_000, 'the page opening the event channel', channel);
    progress('event channel open');
    await sleep(300); // let the page settle after the channel opened

    const burstWatch = watchFor(page, BURST_PAIRS);
    const sent = await sendPairs(ws, 1, BURST_PAIRS, BURST_MS);
    const burst = await within(60_000, 'the burst shown', burstWatch);
    progress('burst shown');

    const fillWatch = watchFor(page, TOTAL_SEGMENTS);
    await sendPairs(ws, BURST_PAIRS + 1, TOTAL_SEGMENTS - BURST_PAIRS, 1500);
    await within(120_000, 'the list filled', fillWatch);
    progress('list filled');
    await sleep(300);
    const rowsAtRest = await page.locator(`${LIST} li`).count();
    const scroll = await scrollList(page);
    return {
      burst: {
        send_ms: sent.last - sent.first,
        apply_ms: r1(burst.shownAt - sent.first),
        lag_ms: r1(burst.shownAt - sent.last),
        ...Object.fromEntries(Object.entries(frameFigures(burst.frames)).map(([k, v]) => [`frame_${k}`, v])),
        long_tasks: burst.longTasks.length,
        long_task_ms: r1(burst.longTasks.reduce((a, b) => a + b, 0)),
      },
      scroll: {
        ...frameFigures(scroll.frames),
        long_tasks: scroll.longTasks.length,
        rows_at_rest: rowsAtRest,
        rows_max: scroll.maxRows,
        page_elements: scroll.pageNodes,
        list_height_px: Math.round(scroll.scrollHeight),
      },
    };
  } finally {
    await context.close();
  }
}

// ---------------------------------------------------------------- main

const median = (xs) => pct(xs, 50);

async function main() {
  if (!existsSync(path.join(FRONTEND, 'node_modules', 'playwright-core')) || !existsSync(CHROMIUM)) {
    console.log(`skipped: needs frontend/node_modules (npm ci in frontend/) and ${CHROMIUM}`);
    process.exit(77);
  }
  // The browser tests' launch (same chromium and flags); loaded only now, since it needs playwright-core.
  const { launchChromium } = await import('../../tests/frontend/kit.mjs');
  // the main button's level ring listens to a fake microphone, as it would to a real one
  const browser = await launchChromium({ args: ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'] });
  const cleanups = [() => browser.close()];
  try {
    let mode = MODE;
    let dir = path.join(FRONTEND, 'dist');
    let server = null;
    if (mode !== 'harness') {
      if (!existsSync(path.join(dir, 'index.html'))) throw new Error('frontend/dist is missing: run `npm run build` in frontend/ first');
      server = await serve(dir);
      cleanups.unshift(() => new Promise((r) => server.close(r)));
      const base = `http://127.0.0.1:${server.address().port}`;
      const found = await hasLivePage(browser, server, base);
      if (!found && mode === 'page') throw new Error('the built interface has no live page main button (#tour-main-button)');
      if (!found) mode = 'harness';
    }
    if (mode === 'harness') {
      dir = await buildHarness();
      cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
      server?.closeAllConnections();
      server = await serve(dir);
      cleanups.unshift(() => new Promise((r) => server.close(r)));
    }
    const base = `http://127.0.0.1:${server.address().port}`;
    console.log(`load average: ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
    console.log(
      `live_output_bench: ${mode === 'page' ? 'the live page of frontend/dist' : 'the harness page (Live Output alone)'}, ` +
        `channel ${CHANNEL === 'route' ? 'page.routeWebSocket' : 'a local WebSocket server'}, ${RUNS} run(s), ${os.cpus().length} CPU(s)`,
    );
    const floors = [];
    const results = [];
    for (let i = 0; i < RUNS; i++) {
      const floor = await channelFloor(browser, server, base);
      floors.push(floor);
      console.log(`run ${i + 1}: floor (a page that only counts the messages) ${JSON.stringify(floor)}`);
      const r = await runOnce(browser, server, base, mode);
      results.push(r);
      console.log(`run ${i + 1}: burst ${JSON.stringify(r.burst)}`);
      console.log(`run ${i + 1}: scroll ${JSON.stringify(r.scroll)}`);
    }
    const med = (pick) => median(results.map(pick));
    const fmed = (pick) => median(floors.map(pick));
    console.log(
      `median: floor: the same 1000 messages counted by an empty page in ${fmed((f) => f.apply_ms)} ms (lag ${fmed((f) => f.lag_ms)} ms); ` +
        `a static list scrolled the same way: frames p50/p95/max ${fmed((f) => f.scroll.p50)}/${fmed((f) => f.scroll.p95)}/${fmed((f) => f.scroll.max)} ms, ` +
        `${fmed((f) => f.scroll.over25)} of ${fmed((f) => f.scroll.frames)} over 25 ms`,
    );
    console.log(
      `median: 500 pairs in 1 s: applied in ${med((r) => r.burst.apply_ms)} ms (lag after the last ${med((r) => r.burst.lag_ms)} ms), ` +
        `frames p50/p95/max ${med((r) => r.burst.frame_p50)}/${med((r) => r.burst.frame_p95)}/${med((r) => r.burst.frame_max)} ms`,
    );
    console.log(
      `median: scrolling 2,000 segments: frames p50/p95/max ${med((r) => r.scroll.p50)}/${med((r) => r.scroll.p95)}/${med((r) => r.scroll.max)} ms, ` +
        `${med((r) => r.scroll.over25)} of ${med((r) => r.scroll.frames)} frames over 25 ms, at most ${med((r) => r.scroll.rows_max)} rows in the page`,
    );
  } finally {
    for (const c of cleanups) await c();
  }
}

main().catch((e) => {
  console.error(e?.stack ?? e);
  process.exit(1);
});
