// The input level ring around the main button.

// Root mean square of an analyser's time-domain bytes (0..255 taken as (v − 128) / 128).
export function rmsLevel(bytes: Uint8Array): number {
  void bytes;
  throw new Error('not built yet');
}

export interface RingStyle {
  innerScale: number;
  outerScale: number;
  innerOpacity: number;
  outerOpacity: number;
}

// The two pulsing rings for a level, or null at or below 0.02 (rings off).
export function ringStyle(level: number): RingStyle | null {
  void level;
  throw new Error('not built yet');
}

// While `active`, the default microphone's level measured every display frame (0 otherwise); the
// microphone is released when `active` turns false or the component goes; failures give 0.
export function useInputLevel(active: boolean): number {
  void active;
  return 0;
}
