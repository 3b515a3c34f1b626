// Shared pieces of the interface's browser tests: Debian's chromium through playwright-core, and
// (re-exported) the program on a free loopback port and a tiny runner that ends with
// "N passed, N failed".
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { hasTool } from './proc.mjs';

export { freePort, startProgram } from './program.mjs';
export { hasTool, run } from './proc.mjs';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const FRONTEND = path.join(ROOT, 'frontend');
export const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
export const PLATFORM_BASE = 'https://live.vernalux.app/api/v1';

const requireFromFrontend = createRequire(path.join(FRONTEND, 'package.json'));
export const { chromium } = requireFromFrontend('playwright-core');
export const AxeBuilder = requireFromFrontend('@axe-core/playwright').default;

// The serious and critical axe violations of the page as it stands, one line each (`where` names
// the screen); minor ones are printed. A page that navigates while the audit runs (a redirect
// made once the interface has started) destroys the audit's script context: the page it lands on
// is audited instead, up to three tries.
export async function axeProblems(page, where) {
  let violations;
  for (let attempt = 1; ; attempt++) {
    try {
      ({ violations } = await new AxeBuilder({ page }).analyze());
      break;
    } catch (e) {
      if (attempt >= 3 || !/Execution context was destroyed/.test(String(e?.message))) throw e;
      console.log(`     (${where}: navigated to ${page.url()} during the audit; auditing again)`);
      await page.waitForLoadState('load');
    }
  }
  const problems = [];
  for (const v of violations) {
    const line = `${where} [${v.impact}] ${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')})`;
    if (v.impact === 'serious' || v.impact === 'critical') problems.push(line);
    else console.log(`     (minor) ${line}`);
  }
  return problems;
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

// Runs a suite's start-up (`start`, whose value it returns). When that fails, `cleanup` takes
// down what was started before it and the suite ends at once as a single failure.
export async function startOrFail(start, cleanup) {
  try {
    return await start();
  } catch (e) {
    console.log(`start-up failed: ${e?.stack ?? e}`);
    await cleanup();
    console.log('0 passed, 1 failed');
    process.exit(1);
  }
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

