// Shared pieces of the interface's browser tests: the program on a free loopback port, Debian's
// chromium through playwright-core, and a tiny runner that ends with "N passed, N failed".
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import net from 'node:net';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const FRONTEND = path.join(ROOT, 'frontend');
export const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
export const PLATFORM_BASE = 'https://live.vernalux.app/api/v1';

const requireFromFrontend = createRequire(path.join(FRONTEND, 'package.json'));
export const { chromium } = requireFromFrontend('playwright-core');
export const AxeBuilder = requireFromFrontend('@axe-core/playwright').default;

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitFor(check, what, timeoutMs = 60_000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The program, headless, with its own home folder (its saved sign-in token stays private to the
// run) and the sign-in service at `authUrl`. `env`: more variables (the sound server, the speech
// services' addresses and key file); `port`: the port to listen on (default a free one). The
// program dies with the test process.
export async function startProgram(binary, authUrl, { env: extraEnv = {}, port: wanted = null } = {}) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'vx-browser-'));
  const port = wanted ?? (await freePort());
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_RUNTIME_DIR: home,
    VERNALUX_HEADLESS: '1',
    VERNALUX_PORT: String(port),
    AUTH_SERVICE_URL: authUrl,
    ...extraEnv,
  };
  const child = spawn('setpriv', ['--pdeathsig', 'KILL', binary], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stdout.on('data', (d) => (log += d));
  child.stderr.on('data', (d) => (log += d));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  let gone = false;
  exited.then(() => (gone = true));
  const url = `http://127.0.0.1:${port}`;
  try {
    await waitFor(async () => {
      if (gone) throw new Error(`program exited during start-up:\n${log}`);
      try {
        return (await fetch(`${url}/`)).ok;
      } catch {
        return false;
      }
    }, 'the program to serve its start page');
  } catch (e) {
    child.kill('SIGKILL');
    await exited;
    rmSync(home, { recursive: true, force: true });
    throw e;
  }
  return {
    url,
    log: () => log,
    async stop() {
      if (!gone) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
        await exited;
        clearTimeout(timer);
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// A fresh browser context (no cookies, no stores) and its page. `guest` and `lang` are set in
// the stores before every page load; the guided tour counts as seen (its overlay takes the
// clicks) unless `tour` asks for it; `route(context)` adds request routing (the live platform's
// fake). Uncaught page errors are collected in `errors`.
export async function openContext(browser, { guest = false, lang = null, tour = false, viewport = { width: 1280, height: 800 }, route = null, timeoutMs = 30_000 } = {}) {
  const context = await browser.newContext({ viewport });
  if (route) await route(context);
  if (!tour) {
    await context.addInitScript(() => {
      localStorage.setItem('vernalux_walkthrough_home_seen', 'true');
      localStorage.setItem('vernalux_walkthrough_live_seen', 'true');
    });
  }
  if (guest) await context.addInitScript(() => sessionStorage.setItem('guest-mode', '1'));
  if (lang) await context.addInitScript((l) => localStorage.setItem('ui-locale', l), lang);
  const page = await context.newPage();
  page.setDefaultTimeout(timeoutMs);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  return { context, page, errors };
}

// `env`: the browser's environment (a sound server for its microphone); `args`: more flags.
export function launchChromium({ env = undefined, args = [] } = {}) {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    env,
    args: [
      ...args,
      '--no-sandbox',
      '--disable-gpu',
      '--disable-dev-shm-usage',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

// Whether a program is on the PATH.
export function hasTool(name) {
  return (process.env.PATH ?? '').split(':').some((dir) => dir && existsSync(path.join(dir, name)));
}

// What a page must have before the tests may run (and the `tools` they run); exits 77 (skipped)
// otherwise.
export function skipUnlessReady(binary, { tools = [] } = {}) {
  const missing = tools.filter((t) => !hasTool(t)).map((t) => `${t} (./dev deps)`);
  if (!existsSync(path.join(FRONTEND, 'node_modules', 'playwright-core'))) missing.push('frontend/node_modules (./dev deps)');
  if (!existsSync(CHROMIUM)) missing.push(`${CHROMIUM} (./dev deps)`);
  if (!binary || !existsSync(binary)) missing.push(`the program ${binary ?? ''} (build it first)`);
  if (missing.length) {
    console.log(`skipped, missing: ${missing.join(', ')}`);
    process.exit(77);
  }
}

// A runner with no dependencies: tests run one after another; each failure prints its error.
export async function run(tests, { only } = {}) {
  let passed = 0;
  let failed = 0;
  for (const t of tests) {
    if (only && !t.name.includes(only)) continue;
    const start = Date.now();
    try {
      await t.fn();
      passed += 1;
      console.log(`ok   ${t.name} (${Date.now() - start} ms)`);
    } catch (e) {
      failed += 1;
      console.log(`FAIL ${t.name}\n     ${String(e?.stack ?? e).split('\n').join('\n     ')}`);
    }
  }
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0;
}
