// Runs the program headless on port 8004 (or VERNALUX_PORT) with the test fakes of the Google
// speech services, so a live session can be tried from the browser without a cloud account:
// recognition answers with a round of fixed English sentences, translation prefixes the target
// language ("[fr] ..."), speech synthesis plays a short tone. Sound devices are this machine's.
//   node tests/frontend/run_with_fakes.mjs build/cmd/vernalux/vernalux
import { spawn } from 'node:child_process';
import { startFakeGoogle } from './fake_google.mjs';

const binary = process.argv[2];
if (!binary) {
  console.error('usage: node tests/frontend/run_with_fakes.mjs <path to vernalux>');
  process.exit(2);
}
const google = await startFakeGoogle();
const env = { ...process.env, ...google.env, VERNALUX_HEADLESS: '1' };
const port = env.VERNALUX_PORT || '8004';
console.log(`fake speech services on ${google.url}; open http://127.0.0.1:${port}/ and continue as a guest`);
const child = spawn(binary, [], { env, stdio: 'inherit' });
const stop = () => child.kill('SIGTERM');
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
const code = await new Promise((resolve) => child.once('exit', (c) => resolve(c ?? 1)));
await google.stop();
process.exit(code);
