// Which rows of a long list of varying heights to render: rows measured once shown, the others
// counted at an estimated height.

export interface RowWindow {
  start: number; // first row to render
  end: number; // one past the last row to render
  before: number; // height of the rows above `start`
  after: number; // height of the rows from `end` on
  total: number;
}

// `heights[i]` is row i's measured height or undefined (then `estimate` counts).
export function rowWindow(
  heights: readonly (number | undefined)[],
  estimate: number,
  scrollTop: number,
  viewport: number,
  overscan: number,
): RowWindow {
  const n = heights.length;
  const tops = new Float64Array(n + 1);
  for (let i = 0; i < n; i++) tops[i + 1] = tops[i] + (heights[i] ?? estimate);
  const total = tops[n];
  const from = Math.max(0, scrollTop - overscan);
  const to = Math.max(from, scrollTop + Math.max(viewport, 0) + overscan);
  // first row whose bottom is below `from`
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid + 1] > from) hi = mid;
    else lo = mid + 1;
  }
  const start = Math.min(lo, Math.max(n - 1, 0));
  // first row whose top is at or below `to`
  lo = start;
  hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid] >= to) hi = mid;
    else lo = mid + 1;
  }
  const end = n === 0 ? 0 : Math.max(lo, start + 1);
  return { start, end, before: tops[start], after: total - tops[end], total };
}
