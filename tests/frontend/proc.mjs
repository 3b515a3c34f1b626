// Child processes of the browser tests: long-running services (sound server, SRT listener) and
// one-shot tools (pactl, espeak-ng, ffprobe). Every service dies with the test process (setpriv's
// parent-death signal) and `stop()` kills it AND waits for it: nothing here reaps orphans.
// Also the tests' tiny runner (`run`, ending with "N passed, N failed") and `hasTool`.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';

// A service in the foreground. `stdout`: 'pipe' (kept in the log, or handed raw to `onStdout`),
// 'ignore', or a file descriptor. Returns { pid, log(), running(), exited (a promise of the exit
// code or signal), stop() }.
export function startChild(argv, { env = process.env, stdout = 'pipe', onStdout = null } = {}) {
  const child = spawn('setpriv', ['--pdeathsig', 'KILL', ...argv], { env, stdio: ['ignore', stdout, 'pipe'] });
  let log = '';
  let gone = false;
  child.stdout?.on('data', onStdout ?? ((d) => (log += d)));
  child.stderr.on('data', (d) => (log += d));
  const exited = new Promise((resolve) => {
    child.once('error', (e) => {
      log += `\n${e}`;
      gone = true;
      resolve(-1);
    });
    child.once('exit', (code, signal) => {
      gone = true;
      resolve(code ?? signal);
    });
  });
  return {
    pid: child.pid,
    log: () => log,
    running: () => !gone,
    exited,
    async stop(signal = 'SIGTERM') {
      if (!gone) {
        child.kill(signal);
        const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
        await exited;
        clearTimeout(timer);
      }
    },
  };
}

// A tool run to its end: { code, stdout (Buffer), stderr (string) }. Killed after `timeoutMs`.
export function runTool(argv, { env = process.env, timeoutMs = 60_000 } = {}) {
  return new Promise((resolve) => {
    const child = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const out = [];
    let err = '';
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => (err += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.once('error', (e) => {
      clearTimeout(timer);
      resolve({ code: -1, stdout: Buffer.alloc(0), stderr: String(e) });
    });
    child.once('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code: code ?? signal, stdout: Buffer.concat(out), stderr: err });
    });
  });
}

// Polls `check` until it returns a truthy value (returned), failing after `timeoutMs`.
export async function waitUntil(check, what, timeoutMs = 30_000, everyMs = 100) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

// Whether a program is on the PATH.
export function hasTool(name) {
  return (process.env.PATH ?? '').split(':').some((dir) => dir && existsSync(path.join(dir, name)));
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
