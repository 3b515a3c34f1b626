// The provider lists and the user's choice, shared by every screen that shows or uses them (the
// live page, the Audio Settings dialog, the language-and-output page): one load at a time, again
// whenever the control server comes back and after the cloud settings change.
import { useCallback, useEffect, useSyncExternalStore } from 'react';
import { dashboardApi } from '../lib/dashboardApi';
import { ApiError } from '../lib/http';
import { noteServerReachable, useServerStatus } from '../live/serverStatus';
import { readRememberedEngines, writeRememberedEngines, type RememberedEngines } from '../live/stores';
import { parseEngines, resolveChoice, type EngineChoice, type EngineLists, type Stage } from './engines';

export interface EnginesState {
  lists: EngineLists | null; // the last lists read (kept while a reload fails)
  loading: boolean;
  error: string | null; // why the last load failed
  remembered: RememberedEngines;
}

let state: EnginesState = { lists: null, loading: false, error: null, remembered: readRememberedEngines() };
let inFlight: Promise<void> | null = null;
const listeners = new Set<() => void>();

function publish(next: Partial<EnginesState>) {
  state = { ...state, ...next };
  for (const l of listeners) l();
}

function subscribe(l: () => void) {
  listeners.add(l);
  return () => listeners.delete(l);
}

// Asks the program for its providers; a load already under way is shared.
export function reloadEngines(): Promise<void> {
  if (inFlight) return inFlight;
  publish({ loading: true });
  inFlight = (async () => {
    try {
      const lists = parseEngines(await dashboardApi.getEngines());
      publish(lists ? { lists, loading: false, error: null } : { loading: false, error: 'unexpected reply' });
    } catch (err) {
      if (!(err instanceof ApiError)) noteServerReachable(false);
      publish({ loading: false, error: err instanceof Error && err.message !== '' ? err.message : String(err) });
    } finally {
      inFlight = null;
    }
  })();
  return inFlight;
}

export function chooseEngine(stage: Stage, name: string): void {
  const remembered = { ...state.remembered, [stage]: name };
  writeRememberedEngines(remembered);
  publish({ remembered });
}

// The providers a start request names now.
export function currentEngineChoice(): EngineChoice {
  return resolveChoice(state.lists, state.remembered);
}

// Forgets the loaded lists and rereads the remembered choice (tests, a new page context).
export function resetEngines(): void {
  state = { lists: null, loading: false, error: null, remembered: readRememberedEngines() };
  inFlight = null;
  for (const l of listeners) l();
}

export interface Engines extends EnginesState {
  choice: EngineChoice;
  choose: (stage: Stage, name: string) => void;
  reload: () => void;
}

export function useEngines(): Engines {
  const { generation } = useServerStatus();
  const snap = useSyncExternalStore(subscribe, () => state);
  useEffect(() => {
    void reloadEngines();
  }, [generation]);
  const reload = useCallback(() => void reloadEngines(), []);
  return { ...snap, choice: resolveChoice(snap.lists, snap.remembered), choose: chooseEngine, reload };
}
