// The input level ring around the main button.
import { useEffect, useState } from 'react';

// Root mean square of an analyser's time-domain bytes (0..255 taken as (v − 128) / 128).
export function rmsLevel(bytes: Uint8Array): number {
  if (bytes.length === 0) return 0;
  let sum = 0;
  for (const v of bytes) {
    const x = (v - 128) / 128;
    sum += x * x;
  }
  return Math.sqrt(sum / bytes.length);
}

export interface RingStyle {
  innerScale: number;
  outerScale: number;
  innerOpacity: number;
  outerOpacity: number;
}

export const RING_THRESHOLD = 0.02;

// The two pulsing rings for a level, or null at or below 0.02 (rings off).
export function ringStyle(level: number): RingStyle | null {
  if (!(level > RING_THRESHOLD)) return null;
  const innerScale = 1 + Math.min(2.5 * level, 0.45);
  return {
    innerScale,
    outerScale: 1.18 * innerScale,
    innerOpacity: Math.min(4 * level, 0.55),
    outerOpacity: Math.min(3 * level, 0.35),
  };
}

export const ANALYSER_FFT_SIZE = 256;

// While `active`, the default microphone's level measured every display frame (0 otherwise); the
// microphone is released when `active` turns false or the component goes; failures give 0.
export function useInputLevel(active: boolean): number {
  const [level, setLevel] = useState(0);

  useEffect(() => {
    if (!active) return;
    let stopped = false;
    let stream: MediaStream | null = null;
    let ctx: AudioContext | null = null;
    let frame: number | null = null;

    const release = () => {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
      stream?.getTracks().forEach((t) => t.stop());
      stream = null;
      if (ctx && ctx.state !== 'closed') void ctx.close().catch(() => {});
      ctx = null;
    };

    (async () => {
      try {
        const media = navigator.mediaDevices?.getUserMedia ? await navigator.mediaDevices.getUserMedia({ audio: true }) : null;
        if (media === null) return;
        stream = media;
        if (stopped) return release();
        ctx = new AudioContext();
        const analyser = ctx.createAnalyser();
        analyser.fftSize = ANALYSER_FFT_SIZE;
        ctx.createMediaStreamSource(media).connect(analyser);
        const bytes = new Uint8Array(analyser.fftSize);
        const tick = () => {
          if (stopped) return;
          analyser.getByteTimeDomainData(bytes);
          setLevel(rmsLevel(bytes));
          frame = requestAnimationFrame(tick);
        };
        frame = requestAnimationFrame(tick);
      } catch {
        // no permission, no device, no audio support: the rings stay off
        release();
      }
    })();

    return () => {
      stopped = true;
      release();
      setLevel(0);
    };
  }, [active]);

  return active ? level : 0;
}
