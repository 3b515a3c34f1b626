// The soak run's verdict: does a resource of the program grow over a long session? Only growth
// fails a run; latency and CPU are reported, never judged (the build machines are shared).
//
// Samples are taken at rest (no request of the harness in flight) every few seconds:
// { t: seconds since the session started, rssKb, fds, threads, children }.
//
// The first part of the run is warm-up (caches, allocator arenas, the first player and stream
// opened) and is ignored: `warmupS` = the larger of 60 s and a tenth of the run. Of the samples
// after it ("settled"):
//   plateau  = the highest value of the first half (what the program settled at),
//   end      = the lowest of the last three samples (one late spike is not growth),
//   slope    = least-squares slope of the second half, per minute.
// RSS grows when slope > 0.5 MB/min AND end > plateau + max(4 MB, 5 % of plateau): a steady
// rise that also left the early plateau behind. Descriptors grow when slope > 0.1/min AND end >
// plateau + 3. Threads and child processes must come back to their count: end may exceed the
// median of the first half by at most 2 threads and 0 children (the median, because a sample
// may fall while an SRT stream restarts its FFmpeg and see one child fewer).
// With fewer than 4 settled samples nothing can be judged and the run passes with a note.

export const RULES = {
  rssKb: { label: 'RSS', unit: 'MB', scale: 1 / 1024, slopePerMin: 512, margin: (plateau) => Math.max(4096, 0.05 * plateau) },
  fds: { label: 'descriptors', unit: '', scale: 1, slopePerMin: 0.1, margin: () => 3 },
};
export const RETURN_RULES = {
  threads: { label: 'threads', tolerance: 2 },
  children: { label: 'child processes', tolerance: 0 },
};

export const warmupSeconds = (durationS) => Math.max(60, durationS / 10);

// Least-squares slope of y over x (0 for fewer than two distinct x).
export function slope(points) {
  const n = points.length;
  if (n < 2) return 0;
  const mx = points.reduce((a, p) => a + p.x, 0) / n;
  const my = points.reduce((a, p) => a + p.y, 0) / n;
  let sxy = 0;
  let sxx = 0;
  for (const p of points) {
    sxy += (p.x - mx) * (p.y - my);
    sxx += (p.x - mx) ** 2;
  }
  return sxx === 0 ? 0 : sxy / sxx;
}

// { ok, problems: [text], notes: [text], figures: { key: {...} } } for samples of a run that
// lasted `durationS` seconds.
export function judge(samples, durationS) {
  const warmup = warmupSeconds(durationS);
  const settled = samples.filter((s) => s.t >= warmup);
  const problems = [];
  const notes = [];
  const figures = {};
  if (settled.length < 4) {
    notes.push(`too short to judge growth: ${settled.length} samples after the ${warmup} s warm-up`);
    return { ok: true, problems, notes, figures };
  }
  const half = Math.floor(settled.length / 2);
  const first = settled.slice(0, half);
  const second = settled.slice(half);
  const last3 = settled.slice(-3);
  for (const [key, rule] of Object.entries(RULES)) {
    const plateau = Math.max(...first.map((s) => s[key]));
    const end = Math.min(...last3.map((s) => s[key]));
    const perMin = slope(second.map((s) => ({ x: s.t / 60, y: s[key] })));
    const margin = rule.margin(plateau);
    figures[key] = { plateau, end, slopePerMin: perMin, margin };
    const show = (v) => `${+(v * rule.scale).toFixed(2)}${rule.unit ? ` ${rule.unit}` : ''}`;
    if (perMin > rule.slopePerMin && end > plateau + margin) {
      problems.push(`${rule.label} grows: ${show(perMin)}/min over the second half, ends at ${show(end)} against a plateau of ${show(plateau)} (margin ${show(margin)})`);
    }
  }
  for (const [key, rule] of Object.entries(RETURN_RULES)) {
    const base = percentile(first.map((s) => s[key]), 50);
    const end = Math.min(...last3.map((s) => s[key]));
    figures[key] = { base, end };
    if (end > base + rule.tolerance) {
      problems.push(`${rule.label} do not return to their count: ${end} at the end against ${base} after warm-up (tolerance ${rule.tolerance})`);
    }
  }
  return { ok: problems.length === 0, problems, notes, figures };
}

// Nearest-rank percentile of numbers (null for none).
export function percentile(values, p) {
  if (!values.length) return null;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}
