// The usual surroundings of a browser test: the fake sign-in service and live platform, the
// program against them and chromium. `runAndStop` runs the tests (the optional test-name filter is
// the script's second argument), takes everything down again and exits with the outcome.
import { startFakeAuth } from './fake_auth.mjs';
import { startFakePlatform } from './fake_platform.mjs';
import { launchChromium, run, startOrFail, startProgram } from './kit.mjs';

export async function startBrowserStack(binary, { platform: platformOptions = undefined } = {}) {
  const auth = await startFakeAuth();
  const platform = await startFakePlatform(platformOptions);
  let program;
  const browser = await startOrFail(
    async () => {
      program = await startProgram(binary, auth.url);
      return launchChromium();
    },
    async () => {
      await program?.stop();
      await auth.stop();
      await platform.stop();
    },
  );
  return { auth, platform, program, browser };
}

export async function runAndStop(tests, { auth, platform, program, browser }) {
  let ok = false;
  try {
    ok = await run(tests, { only: process.argv[3] });
  } finally {
    await browser.close();
    await program.stop();
    await auth.stop();
    await platform.stop();
  }
  process.exit(ok ? 0 : 1);
}
