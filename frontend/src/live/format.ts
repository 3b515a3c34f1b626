// Times as the live page shows them.

const two = (n: number) => String(n).padStart(2, '0');

// The running time of the main button: "HH:MM:SS" (hours go past 99 when they must).
export function formatElapsed(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${two(Math.floor(s / 3600))}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`;
}

// The summary's duration: whole minutes, ":" and two-digit seconds ("0:00" when never started).
export function formatSummaryDuration(ms: number | null): string {
  if (ms === null || !Number.isFinite(ms) || ms <= 0) return '0:00';
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${two(s % 60)}`;
}

// A segment's arrival time as the list shows it: "HH:MM:SS" (local time).
export function formatClock(epochMs: number): string {
  const d = new Date(epochMs);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

// A local time with milliseconds: "HH:MM:SS.mmm".
export function formatClockMs(epochMs: number): string {
  return `${formatClock(epochMs)}.${String(new Date(epochMs).getMilliseconds()).padStart(3, '0')}`;
}
