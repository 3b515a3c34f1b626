// Whether the control server answers. One watcher per page asks a cheap route now and then (more
// often while the server is away); pages show a plain message while it is unreachable and reload
// their lists when `generation` changes (it counts the server's returns).
import { useEffect, useSyncExternalStore } from 'react';
import { apiBaseUrl } from '../lib/config';

export interface ServerStatus {
  reachable: boolean | null; // null until the first answer
  generation: number;
}

export const POLL_UP_MS = 10000;
export const POLL_DOWN_MS = 2000;

let status: ServerStatus = { reachable: null, generation: 0 };
const listeners = new Set<() => void>();
let watchers = 0;
let timer: ReturnType<typeof setTimeout> | null = null;

function publish(next: ServerStatus) {
  status = next;
  for (const l of listeners) l();
}

// Record the outcome of a call to the control server (a failed fetch means unreachable; any HTTP
// answer means reachable). Going away brings the next probe forward.
export function noteServerReachable(reachable: boolean): void {
  if (status.reachable === reachable) return;
  const cameBack = reachable && status.reachable === false;
  publish({ reachable, generation: status.generation + (cameBack ? 1 : 0) });
  if (!reachable && watchers > 0 && timer !== null) {
    clearTimeout(timer);
    timer = setTimeout(probe, POLL_DOWN_MS);
  }
}

async function probe() {
  try {
    await fetch(`${apiBaseUrl()}/api/app-version`, { credentials: 'omit', cache: 'no-store' });
    noteServerReachable(true);
  } catch {
    noteServerReachable(false);
  }
  if (watchers > 0) timer = setTimeout(probe, status.reachable === false ? POLL_DOWN_MS : POLL_UP_MS);
}

function subscribe(l: () => void) {
  listeners.add(l);
  return () => listeners.delete(l);
}

export function useServerStatus(): ServerStatus {
  useEffect(() => {
    watchers += 1;
    if (watchers === 1) void probe();
    return () => {
      watchers -= 1;
      if (watchers === 0 && timer !== null) {
        clearTimeout(timer);
        timer = null;
      }
    };
  }, []);
  return useSyncExternalStore(subscribe, () => status);
}
