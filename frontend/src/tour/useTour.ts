// The guided tour's controller, hosted by the dashboard frame: starts a part automatically on its
// pages while it is unseen, waits for required elements, skips missing optional ones, and
// remembers what was seen. The overlay itself is drawn by TourOverlay (loaded on demand).
import { useCallback, useEffect, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { readLiveMode } from '../lib/storage';
import { isPartSeen, markPartSeen, markTourDone } from './seen';
import {
  AUTO_START_DELAY_MS,
  WAIT_POLL_MS,
  domPresence,
  firstPresentIndex,
  partForPath,
  resolveStep,
  stepsFor,
  type IsPresent,
  type TourPart,
  type TourStep,
} from './steps';

export interface TourState {
  part: TourPart;
  steps: TourStep[];
  index: number;
  status: 'show' | 'wait';
}

export interface TourControls {
  state: TourState | null;
  step: TourStep | null; // the step on screen (null while waiting or idle)
  next: () => void;
  back: () => void;
  skip: () => void;
  replay: () => void;
}

export function useTour(enabled: boolean, isPresent: IsPresent = domPresence): TourControls {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const [state, setState] = useState<TourState | null>(null);
  const stateRef = useRef(state);
  stateRef.current = state;

  const goTo = useCallback(
    (base: Omit<TourState, 'index' | 'status'>, from: number, dir: 1 | -1) => {
      const r = resolveStep(base.steps, from, dir, isPresent);
      if (r.kind === 'end') {
        markTourDone();
        setState(null);
        return;
      }
      const cur = stateRef.current;
      if (cur && cur.part === base.part && cur.steps === base.steps && cur.index === r.index && cur.status === r.kind) return;
      setState({ ...base, index: r.index, status: r.kind });
    },
    [isPresent],
  );

  const start = useCallback(
    (part: TourPart, fromFirstPresent = false) => {
      if (part === 'live') markPartSeen('home'); // reaching the live part
      const steps = stepsFor(part, readLiveMode());
      goTo({ part, steps }, fromFirstPresent ? firstPresentIndex(steps, isPresent) : 0, 1);
    },
    [goTo, isPresent],
  );

  const next = useCallback(() => {
    const s = stateRef.current;
    if (s) goTo(s, s.index + 1, 1);
  }, [goTo]);

  const back = useCallback(() => {
    const s = stateRef.current;
    if (s && s.index > 0) goTo(s, s.index - 1, -1);
  }, [goTo]);

  const skip = useCallback(() => {
    markTourDone();
    setState(null);
  }, []);

  const replay = useCallback(() => {
    if (partForPath(pathname) === 'live') {
      start('live', true);
    } else {
      navigate('/dashboard');
      start('home');
    }
  }, [pathname, navigate, start]);

  // Automatic start on the part's pages while it is unseen; leaving the part's pages ends the
  // overlay without marking it seen.
  useEffect(() => {
    if (!enabled) return;
    const part = partForPath(pathname);
    const cur = stateRef.current;
    if (cur && cur.part !== part) setState(null);
    if (!part || isPartSeen(part)) return;
    const timer = window.setTimeout(() => {
      if (!isPartSeen(part) && stateRef.current?.part !== part) start(part);
    }, AUTO_START_DELAY_MS[part]);
    return () => window.clearTimeout(timer);
  }, [enabled, pathname, start]);

  // Every 250 ms: show a step whose element has appeared; skip an optional one that went away.
  const active = state !== null;
  useEffect(() => {
    if (!active) return;
    const timer = window.setInterval(() => {
      const s = stateRef.current;
      if (s) goTo(s, s.index, 1);
    }, WAIT_POLL_MS);
    return () => window.clearInterval(timer);
  }, [active, goTo]);

  // Escape closes the tour (as "Skip tour" does).
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') skip();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [active, skip]);

  // A step that waits for the user: using the highlighted control moves the live part on; the
  // home part's last step ends when the start button leads to a live page.
  const step = state?.status === 'show' ? state.steps[state.index] : null;
  useEffect(() => {
    if (!step?.awaitUser || state?.part !== 'live') return;
    const el = document.getElementById(step.target);
    if (!el) return;
    const onClick = () => window.setTimeout(next, 0);
    el.addEventListener('click', onClick);
    return () => el.removeEventListener('click', onClick);
  }, [step, state?.part, next]);

  return { state, step, next, back, skip, replay };
}
