// Opening an address in the system browser through the desktop window's bridge. While the bridge
// is not there yet, try again every 100 ms, at most 20 times; then navigate the page itself.

interface Bridge {
  postMessage(message: { type: 'openInSystemBrowser'; url: string }): void;
}

type BridgeWindow = Window & { webkit?: { messageHandlers?: { vernalux?: Bridge } } };

export const BRIDGE_RETRIES = 20;
export const BRIDGE_RETRY_MS = 100;

function bridge(win: BridgeWindow): Bridge | null {
  const b = win.webkit?.messageHandlers?.vernalux;
  return b && typeof b.postMessage === 'function' ? b : null;
}

export function openInSystemBrowser(
  url: string,
  win: BridgeWindow = window,
  navigate: (url: string) => void = (u) => win.location.assign(u),
): void {
  let retries = 0;
  const attempt = () => {
    const b = bridge(win);
    if (b) {
      try {
        b.postMessage({ type: 'openInSystemBrowser', url });
        return;
      } catch {
        // fall through to a retry
      }
    }
    if (retries >= BRIDGE_RETRIES) {
      navigate(url);
      return;
    }
    retries++;
    setTimeout(attempt, BRIDGE_RETRY_MS);
  };
  attempt();
}
