import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ERROR_BANNER_INTERVAL_MS, isCaptureStopped, useErrorBanner } from './errorBanner';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function mount() {
  let renders = 0;
  const hook = renderHook(() => {
    renders += 1;
    return useErrorBanner();
  });
  return { ...hook, renders: () => renders };
}

describe('useErrorBanner', () => {
  it('shows the first error at once with its count', () => {
    const { result } = mount();
    expect(result.current.banner).toBeNull();
    act(() => result.current.report('stt error: quota'));
    expect(result.current.banner).toStrictEqual({ message: 'stt error: quota', count: 1 });
  });

  it('a flood of 1000 errors re-renders a handful of times and ends on the latest with the full count', () => {
    const { result, renders } = mount();
    const before = renders();
    act(() => {
      for (let i = 1; i <= 1000; i++) result.current.report(`tts error: ${i}`);
    });
    act(() => void vi.advanceTimersByTime(ERROR_BANNER_INTERVAL_MS));
    expect(result.current.banner).toStrictEqual({ message: 'tts error: 1000', count: 1000 });
    expect(renders() - before).toBeLessThanOrEqual(3);
  });

  it('errors spread over two seconds update the banner a few times a second, not once each', () => {
    const { result, renders } = mount();
    const before = renders();
    for (let i = 1; i <= 200; i++) {
      act(() => result.current.report(`playback error: ${i}`));
      act(() => void vi.advanceTimersByTime(10));
    }
    act(() => void vi.advanceTimersByTime(ERROR_BANNER_INTERVAL_MS));
    expect(result.current.banner).toStrictEqual({ message: 'playback error: 200', count: 200 });
    expect(renders() - before).toBeLessThanOrEqual(2000 / ERROR_BANNER_INTERVAL_MS + 2);
  });

  it('dismissing hides it, drops a pending update, and a new error shows it again counting from 1', () => {
    const { result } = mount();
    act(() => {
      result.current.report('a');
      result.current.report('b');
    });
    act(() => result.current.dismiss());
    expect(result.current.banner).toBeNull();
    act(() => void vi.advanceTimersByTime(1000));
    expect(result.current.banner).toBeNull();
    act(() => result.current.report('capture error: device lost'));
    act(() => void vi.advanceTimersByTime(ERROR_BANNER_INTERVAL_MS));
    expect(result.current.banner).toStrictEqual({ message: 'capture error: device lost', count: 1 });
  });

  it('leaves no timer behind after unmounting', () => {
    const { result, unmount } = mount();
    act(() => {
      result.current.report('a');
      result.current.report('b');
    });
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('isCaptureStopped', () => {
  it.each([
    ['capture error: device disconnected', true],
    ['stt error: capture error: nested', false],
    ['Capture error: x', false],
    ['playback error: x', false],
  ])('%s', (msg, want) => expect(isCaptureStopped(msg)).toBe(want));
});
