// The browser-side stores. Every read tolerates a store that throws (storage disabled, quota,
// privacy mode) or holds unparsable JSON and then reads as absent; every write ignores a store
// that throws.

export type StoreKind = 'local' | 'session';

export const STORE_KEYS = {
  authToken: 'auth-token',
  hasSignedIn: 'has-signed-in',
  uiLocale: 'ui-locale',
  guestMode: 'guest-mode',
  onboardUsageType: 'onboard_usage_type',
  liveMode: 'vernalux_live_mode',
  walkthroughHomeSeen: 'vernalux_walkthrough_home_seen',
  walkthroughLiveSeen: 'vernalux_walkthrough_live_seen',
} as const;

export const AUTH_COOKIE_MAX_AGE = 2592000; // 30 days in seconds

function storage(kind: StoreKind): Storage | null {
  try {
    return kind === 'local' ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

export function readString(kind: StoreKind, key: string): string | null {
  try {
    return storage(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeString(kind: StoreKind, key: string, value: string): void {
  try {
    storage(kind)?.setItem(key, value);
  } catch {
    // a store that refuses the write is ignored
  }
}

export function removeKey(kind: StoreKind, key: string): void {
  try {
    storage(kind)?.removeItem(key);
  } catch {
    // ignored like a refused write
  }
}

export function readJSON<T = unknown>(kind: StoreKind, key: string): T | null {
  const raw = readString(kind, key);
  if (raw === null) return null;
  try {
    return JSON.parse(raw) as T;
  } catch {
    return null;
  }
}

export function writeJSON(kind: StoreKind, key: string, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  writeString(kind, key, text);
}

export function getCookie(name: string): string | null {
  let all: string;
  try {
    all = document.cookie;
  } catch {
    return null;
  }
  for (const part of all.split(';')) {
    const eq = part.indexOf('=');
    if (eq < 0) continue;
    if (part.slice(0, eq).trim() !== name) continue;
    const raw = part.slice(eq + 1).trim();
    try {
      return decodeURIComponent(raw);
    } catch {
      return raw;
    }
  }
  return null;
}

export function setCookie(name: string, value: string, maxAgeSeconds: number): void {
  try {
    document.cookie = `${name}=${encodeURIComponent(value)}; path=/; max-age=${maxAgeSeconds}; SameSite=Lax`;
  } catch {
    // ignored like a refused write
  }
}

export function expireCookie(name: string): void {
  setCookie(name, '', 0);
}

export type LiveMode = 'conversation' | 'stream';

// "conversation" or "stream"; anything else (or nothing) reads as "stream".
export function readLiveMode(): LiveMode {
  return readString('local', STORE_KEYS.liveMode) === 'conversation' ? 'conversation' : 'stream';
}

export function isGuestMode(): boolean {
  return readString('session', STORE_KEYS.guestMode) === '1';
}

export function hasSignedIn(): boolean {
  return readString('local', STORE_KEYS.hasSignedIn) === 'true';
}
