import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openInSystemBrowser } from './systemBrowser';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('openInSystemBrowser', () => {
  it('posts to the bridge at once when present', () => {
    const postMessage = vi.fn();
    const navigate = vi.fn();
    openInSystemBrowser('https://x/login-google', { webkit: { messageHandlers: { vernalux: { postMessage } } } } as never, navigate);
    expect(postMessage).toHaveBeenCalledWith({ type: 'openInSystemBrowser', url: 'https://x/login-google' });
    expect(navigate).not.toHaveBeenCalled();
  });

  it('retries every 100 ms while the bridge appears', () => {
    const win: Record<string, unknown> = {};
    const postMessage = vi.fn();
    const navigate = vi.fn();
    openInSystemBrowser('u', win as never, navigate);
    vi.advanceTimersByTime(500);
    win.webkit = { messageHandlers: { vernalux: { postMessage } } };
    vi.advanceTimersByTime(100);
    expect(postMessage).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(5000);
    expect(navigate).not.toHaveBeenCalled();
  });

  it('navigates after 20 retries without a bridge', () => {
    const navigate = vi.fn();
    openInSystemBrowser('u', {} as never, navigate);
    vi.advanceTimersByTime(1900);
    expect(navigate).not.toHaveBeenCalled();
    vi.advanceTimersByTime(100);
    expect(navigate).toHaveBeenCalledWith('u');
  });
});
