// What /proc says about one process: resident memory, threads, open descriptors, child
// processes, CPU time, and CPU time per thread (to find a busy thread without a profiler).
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';

// Clock ticks per second of the CPU times in /proc/<pid>/stat.
export const TICKS_PER_S = (() => {
  try {
    return Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
  } catch {
    return 100;
  }
})();

// The fields of a stat line after the command name (which may hold blanks and parentheses):
// index 0 is the state (field 3 of proc(5)).
function statFields(text) {
  const close = text.lastIndexOf(')');
  return { comm: text.slice(text.indexOf('(') + 1, close), rest: text.slice(close + 2).split(' ') };
}

const cpuTicksOf = (rest) => Number(rest[11]) + Number(rest[12]); // utime + stime (fields 14, 15)

// { rssKb, threads, fds, children, cpuTicks }, or null once the process is gone.
export function sample(pid) {
  let status;
  let stat;
  let fds;
  try {
    status = readFileSync(`/proc/${pid}/status`, 'utf8');
    stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    fds = readdirSync(`/proc/${pid}/fd`).length;
  } catch {
    return null;
  }
  const field = (name) => Number((status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm')) ?? [])[1] ?? NaN);
  return {
    rssKb: field('VmRSS'),
    threads: field('Threads'),
    fds,
    children: childrenOf(pid).length,
    cpuTicks: cpuTicksOf(statFields(stat).rest),
  };
}

// The pids whose parent is `pid`.
export function childrenOf(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const { rest } = statFields(readFileSync(`/proc/${name}/stat`, 'utf8'));
      if (Number(rest[1]) === pid) out.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// CPU ticks of every thread: Map tid -> { comm, ticks }.
export function threadTicks(pid) {
  const out = new Map();
  let tids = [];
  try {
    tids = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const tid of tids) {
    try {
      const { comm, rest } = statFields(readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8'));
      out.set(tid, { comm, ticks: cpuTicksOf(rest) });
    } catch {
      // ended meanwhile
    }
  }
  return out;
}

// The threads that used CPU between two `threadTicks` readings, busiest first:
// [{ tid, comm, ticks }] (threads that ended meanwhile are left out).
export function busiestThreads(before, after) {
  const out = [];
  for (const [tid, a] of after) {
    const ticks = a.ticks - (before.get(tid)?.ticks ?? 0);
    if (ticks > 0) out.push({ tid, comm: a.comm, ticks });
  }
  return out.sort((x, y) => y.ticks - x.ticks);
}
