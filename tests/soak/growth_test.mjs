// The soak run's growth verdict on made-up runs: what must pass (warm-up, noise, a late spike,
// a burst of threads that ends) and what must fail (a steady leak of memory, descriptors,
// threads or child processes).
//   node --test tests/soak/growth_test.mjs
import assert from 'node:assert/strict';
import test from 'node:test';
import { judge, percentile, slope } from './growth.mjs';

const MB = 1024;

// A run of `minutes` sampled every 10 s; `at(t)` gives the values that differ from a steady
// program (60 MB, 330 threads, 480 descriptors, 2 children) at t seconds.
function run(minutes, at = () => ({})) {
  const out = [];
  for (let t = 10; t <= minutes * 60; t += 10) out.push({ t, rssKb: 60 * MB, threads: 330, fds: 480, children: 2, ...at(t) });
  return out;
}
// Deterministic jitter of ±amp.
const wobble = (t, amp) => amp * Math.sin(t * 1.7);

test('growth verdict', async (t) => {
  const cases = [
    { name: 'steady program', samples: run(10), fails: [] },
    { name: 'RSS noise of ±1.5 MB', samples: run(10, (s) => ({ rssKb: 60 * MB + wobble(s, 1.5 * MB) })), fails: [] },
    {
      name: 'warm-up: 20 MB gained in the first minute, then flat (3-minute CI run)',
      samples: run(3, (s) => ({ rssKb: (40 + Math.min(20, s / 3)) * MB, threads: s < 60 ? 300 + s : 330, fds: s < 60 ? 400 + s : 480 })),
      fails: [],
    },
    { name: 'allocator step early in the settled part, then flat', samples: run(10, (s) => ({ rssKb: (s < 150 ? 60 : 66) * MB })), fails: [] },
    { name: 'one spike in the last sample', samples: run(10, (s) => ({ rssKb: (s === 600 ? 90 : 60) * MB })), fails: [] },
    { name: 'a burst of 40 threads and 40 descriptors in the middle', samples: run(10, (s) => (s > 200 && s < 300 ? { threads: 370, fds: 520 } : {})), fails: [] },
    { name: 'one sample with an FFmpeg restarting (one child fewer) early on', samples: run(10, (s) => (s === 320 ? { children: 1, threads: 328 } : {})), fails: [] },
    { name: 'RSS leak of 2 MB a minute', samples: run(10, (s) => ({ rssKb: (60 + (2 * s) / 60) * MB + wobble(s, MB) })), fails: ['RSS grows'] },
    { name: 'RSS leak of 5 MB a minute over a 3-minute run', samples: run(3, (s) => ({ rssKb: (60 + (5 * s) / 60) * MB })), fails: ['RSS grows'] },
    { name: 'RSS creeping 0.3 MB a minute (under the slope)', samples: run(10, (s) => ({ rssKb: (60 + (0.3 * s) / 60) * MB })), fails: [] },
    { name: 'one descriptor lost every 30 s', samples: run(10, (s) => ({ fds: 480 + Math.floor(s / 30) })), fails: ['descriptors grow'] },
    { name: 'one thread left behind every minute', samples: run(10, (s) => ({ threads: 330 + Math.floor(s / 60) })), fails: ['threads do not return'] },
    { name: 'an FFmpeg child left running after a swap', samples: run(10, (s) => ({ children: s > 400 ? 3 : 2 })), fails: ['child processes do not return'] },
    { name: 'threads and descriptors leaking together', samples: run(10, (s) => ({ threads: 330 + Math.floor(s / 30), fds: 480 + Math.floor(s / 20) })), fails: ['descriptors grow', 'threads do not return'] },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const v = judge(c.samples, c.samples.at(-1).t);
      const found = v.problems.map((p) => c.fails.find((f) => p.startsWith(f)) ?? p);
      assert.deepEqual(found, c.fails, v.problems.join('\n'));
      assert.equal(v.ok, c.fails.length === 0);
    });
  }
});

test('a run too short to judge passes with a note', () => {
  const v = judge(run(1, (s) => ({ rssKb: (60 + s) * MB })), 60);
  assert.equal(v.ok, true);
  assert.match(v.notes[0], /too short to judge growth/);
});

test('slope and percentile', () => {
  assert.equal(slope([{ x: 0, y: 1 }, { x: 1, y: 3 }, { x: 2, y: 5 }]), 2);
  assert.equal(slope([{ x: 1, y: 4 }]), 0);
  assert.equal(percentile([], 50), null);
  const hundred = Array.from({ length: 100 }, (_, i) => 100 - i);
  assert.deepEqual([percentile(hundred, 50), percentile(hundred, 90), percentile(hundred, 100), percentile([7], 90)], [50, 90, 100, 7]);
});
