import { describe, expect, it } from 'vitest';
import { formatClock, formatClockMs, formatElapsed, formatSummaryDuration } from './format';

describe('formatElapsed', () => {
  it.each([
    [0, '00:00:00'],
    [59.9, '00:00:59'],
    [61, '00:01:01'],
    [3599, '00:59:59'],
    [3600, '01:00:00'],
    [36000 + 62, '10:01:02'],
    [100 * 3600, '100:00:00'],
    [-5, '00:00:00'],
    [Number.NaN, '00:00:00'],
  ])('%s s → %s', (s, want) => expect(formatElapsed(s)).toBe(want));
});

describe('formatSummaryDuration', () => {
  it.each([
    [null, '0:00'],
    [0, '0:00'],
    [999, '0:00'],
    [5_000, '0:05'],
    [59_999, '0:59'],
    [60_000, '1:00'],
    [125_400, '2:05'],
    [3 * 3600_000 + 7_000, '180:07'],
    [-1000, '0:00'],
  ])('%s ms → %s', (ms, want) => expect(formatSummaryDuration(ms)).toBe(want));
});

describe('clock times', () => {
  it.each([
    [new Date(2026, 0, 1, 0, 0, 0, 0), '00:00:00', '00:00:00.000'],
    [new Date(2026, 0, 1, 7, 5, 9, 45), '07:05:09', '07:05:09.045'],
    [new Date(2026, 0, 1, 23, 59, 59, 999), '23:59:59', '23:59:59.999'],
  ])('%s', (d, clock, withMs) => {
    expect(formatClock(d.getTime())).toBe(clock);
    expect(formatClockMs(d.getTime())).toBe(withMs);
  });
});
