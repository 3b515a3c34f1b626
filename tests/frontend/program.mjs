// The program under test, headless on a free loopback port with a home folder of its own. No
// dependencies beyond Node, so tests without a browser can use it.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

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
    // A built interface to serve instead of the one inside the program.
    ...(process.env.FRONTEND_DIR ? { FRONTEND_DIR: process.env.FRONTEND_DIR } : {}),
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
    pid: child.pid, // setpriv execs the program: this is the program's own process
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
