// Times as the live page shows them.

// The running time of the main button: "HH:MM:SS".
export function formatElapsed(seconds: number): string {
  void seconds;
  throw new Error('not built yet');
}

// The summary's duration: whole minutes, ":" and two-digit seconds ("0:00" when never started).
export function formatSummaryDuration(ms: number | null): string {
  void ms;
  throw new Error('not built yet');
}

// A segment's arrival time as the list shows it: "HH:MM:SS".
export function formatClock(epochMs: number): string {
  void epochMs;
  throw new Error('not built yet');
}
