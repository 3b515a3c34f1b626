import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ANALYSER_FFT_SIZE, ringStyle, rmsLevel, useInputLevel } from './levelRing';

describe('rmsLevel', () => {
  it.each([
    ['silence (all 128)', new Uint8Array(256).fill(128), 0],
    ['empty', new Uint8Array(0), 0],
    ['full negative swing (all 0)', new Uint8Array(256).fill(0), 1],
    ['square wave 64/192', Uint8Array.from({ length: 256 }, (_, i) => (i % 2 ? 64 : 192)), 0.5],
    ['one loud sample among silence', Uint8Array.from({ length: 4 }, (_, i) => (i === 0 ? 0 : 128)), 0.5],
    ['constant 160', new Uint8Array(8).fill(160), 0.25],
  ])('%s', (_name, bytes, want) => {
    expect(rmsLevel(bytes)).toBeCloseTo(want, 12);
  });
});

describe('ringStyle', () => {
  it.each([
    [0, null],
    [0.02, null],
    [-1, null],
    [Number.NaN, null],
    [0.05, { innerScale: 1.125, outerScale: 1.18 * 1.125, innerOpacity: 0.2, outerOpacity: 0.15 }],
    [0.1, { innerScale: 1.25, outerScale: 1.18 * 1.25, innerOpacity: 0.4, outerOpacity: 0.3 }],
    // each term reaches its cap at its own level: scale 0.18, inner opacity 0.1375, outer opacity 0.1167
    [0.125, { innerScale: 1.3125, outerScale: 1.18 * 1.3125, innerOpacity: 0.5, outerOpacity: 0.35 }],
    [0.15, { innerScale: 1.375, outerScale: 1.18 * 1.375, innerOpacity: 0.55, outerOpacity: 0.35 }],
    [0.5, { innerScale: 1.45, outerScale: 1.18 * 1.45, innerOpacity: 0.55, outerOpacity: 0.35 }],
  ])('level %s', (level, want) => {
    const got = ringStyle(level);
    if (want === null) return expect(got).toBeNull();
    expect(got).not.toBeNull();
    for (const k of Object.keys(want) as (keyof typeof want)[]) expect(got![k]).toBeCloseTo(want[k], 12);
  });
});

describe('useInputLevel', () => {
  let tracks: { stop: ReturnType<typeof vi.fn> }[];
  let contexts: { close: ReturnType<typeof vi.fn>; fftSize: number; state: string }[];
  let getUserMedia: ReturnType<typeof vi.fn>;
  let frames: Map<number, FrameRequestCallback>;
  let sample = 160;

  beforeEach(() => {
    tracks = [];
    contexts = [];
    frames = new Map();
    let nextFrame = 1;
    getUserMedia = vi.fn(async () => {
      const track = { stop: vi.fn() };
      tracks.push(track);
      return { getTracks: () => [track] };
    });
    Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia }, configurable: true });
    vi.stubGlobal(
      'AudioContext',
      class {
        state = 'running';
        close = vi.fn(async () => {
          this.state = 'closed';
        });
        fftSize = 0;
        constructor() {
          contexts.push(this);
        }
        createAnalyser() {
          const ctx = this;
          return {
            set fftSize(n: number) {
              ctx.fftSize = n;
            },
            get fftSize() {
              return ctx.fftSize;
            },
            getByteTimeDomainData: (b: Uint8Array) => b.fill(sample),
          };
        }
        createMediaStreamSource() {
          return { connect: vi.fn() };
        }
      },
    );
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
      frames.set(nextFrame, cb);
      return nextFrame++;
    });
    vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id));
  });
  afterEach(() => {
    Reflect.deleteProperty(navigator, 'mediaDevices');
  });

  const runFrame = () =>
    act(() => {
      const pending = [...frames.entries()];
      frames.clear();
      for (const [, cb] of pending) cb(0);
    });
  const settle = () => act(async () => {});

  it('measures every frame while active and releases the microphone when it turns inactive', async () => {
    const { result, rerender } = renderHook((active: boolean) => useInputLevel(active), { initialProps: false });
    expect(getUserMedia).not.toHaveBeenCalled();
    rerender(true);
    await settle();
    expect(getUserMedia).toHaveBeenCalledWith({ audio: true });
    expect(contexts[0].fftSize).toBe(ANALYSER_FFT_SIZE);
    sample = 160;
    runFrame();
    expect(result.current).toBeCloseTo(0.25, 12);
    sample = 192;
    runFrame();
    expect(result.current).toBeCloseTo(0.5, 12);
    rerender(false);
    expect(result.current).toBe(0);
    expect(tracks[0].stop).toHaveBeenCalled();
    expect(contexts[0].close).toHaveBeenCalled();
    expect(frames.size).toBe(0);
  });

  it('unmounting releases the microphone', async () => {
    const { unmount } = renderHook(() => useInputLevel(true));
    await settle();
    runFrame();
    unmount();
    expect(tracks[0].stop).toHaveBeenCalled();
    expect(contexts[0].close).toHaveBeenCalled();
    expect(frames.size).toBe(0);
  });

  it('a microphone granted after playing stopped is released at once', async () => {
    let grant: () => void = () => {};
    getUserMedia.mockImplementationOnce(
      () =>
        new Promise((resolve) => {
          grant = () => {
            const track = { stop: vi.fn() };
            tracks.push(track);
            resolve({ getTracks: () => [track] });
          };
        }),
    );
    const { rerender, result } = renderHook((active: boolean) => useInputLevel(active), { initialProps: true });
    rerender(false);
    await act(async () => grant());
    expect(tracks[0].stop).toHaveBeenCalled();
    expect(contexts).toHaveLength(0);
    expect(frames.size).toBe(0);
    expect(result.current).toBe(0);
  });

  it.each([
    ['a refused permission', () => getUserMedia.mockRejectedValueOnce(new DOMException('denied', 'NotAllowedError'))],
    ['no media devices at all', () => Reflect.deleteProperty(navigator, 'mediaDevices')],
    [
      'no audio support',
      () =>
        vi.stubGlobal('AudioContext', function () {
          throw new Error('no audio');
        }),
    ],
  ])('%s leaves the level at 0 and releases what was taken', async (_name, breakIt) => {
    breakIt();
    const { result } = renderHook(() => useInputLevel(true));
    await settle();
    runFrame();
    expect(result.current).toBe(0);
    for (const t of tracks) expect(t.stop).toHaveBeenCalled();
  });
});
