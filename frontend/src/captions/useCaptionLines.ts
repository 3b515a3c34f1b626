// The shown caption lines: at most `max`, the newest replacing the oldest, fading once
// FADE_AFTER_MS pass without new text.
import { useCallback, useEffect, useReducer } from 'react';
import { FADE_AFTER_MS, captionLinesReducer, initialCaptionLines, type CaptionLinesState } from './captions';

export function useCaptionLines(max: number): { state: CaptionLinesState; add: (text: string, language: string) => void } {
  const [state, dispatch] = useReducer(captionLinesReducer, initialCaptionLines);
  const showing = state.lines.length > 0 && !state.faded;
  // Every new line (a new nextId) restarts the wait.
  useEffect(() => {
    if (!showing) return;
    const timer = setTimeout(() => dispatch({ type: 'fade' }), FADE_AFTER_MS);
    return () => clearTimeout(timer);
  }, [showing, state.nextId]);
  const add = useCallback((text: string, language: string) => dispatch({ type: 'add', text, language, max }), [max]);
  return { state, add };
}
