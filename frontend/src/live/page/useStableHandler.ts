import { useCallback, useLayoutEffect, useRef } from 'react';

// A function whose identity never changes and which always runs the latest `fn`: handlers passed
// to memoised cards, so a transcript arriving does not re-render the cards it does not change.
export function useStableHandler<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const ref = useRef(fn);
  useLayoutEffect(() => {
    ref.current = fn;
  });
  return useCallback((...args: A) => ref.current(...args), []);
}
