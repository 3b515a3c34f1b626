// The latest pipeline error for the banner, with how many arrived; a flood of errors updates the
// banner at most a few times a second.
import { useCallback, useEffect, useRef, useState } from 'react';

export interface ErrorBannerState {
  message: string;
  count: number; // errors since the banner was last dismissed
}

// The banner shows a new state at most once per this many milliseconds.
export const ERROR_BANNER_INTERVAL_MS = 250;

// The pipeline's capture has ended for the rest of the session (its "error" event text).
export const isCaptureStopped = (message: string): boolean => message.startsWith('capture error: ');

export function useErrorBanner(): {
  banner: ErrorBannerState | null;
  report: (message: string) => void;
  dismiss: () => void;
} {
  const [banner, setBanner] = useState<ErrorBannerState | null>(null);
  const pending = useRef<ErrorBannerState | null>(null); // the newest state, shown or not yet
  const lastShown = useRef(-Infinity);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const flush = useCallback(() => {
    timer.current = null;
    lastShown.current = Date.now();
    setBanner(pending.current);
  }, []);

  const report = useCallback(
    (message: string) => {
      pending.current = { message, count: (pending.current?.count ?? 0) + 1 };
      if (timer.current !== null) return; // already due
      const wait = lastShown.current + ERROR_BANNER_INTERVAL_MS - Date.now();
      if (wait <= 0) flush();
      else timer.current = setTimeout(flush, wait);
    },
    [flush],
  );

  const dismiss = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    pending.current = null;
    setBanner(null);
  }, []);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  return { banner, report, dismiss };
}
