// Where the page sends its requests. By default everything goes to the page's own origin: the
// program serves the page itself, so its port (VERNALUX_PORT) and host (a headless server reached
// from another machine) are right by construction. The build-time settings override them:
//   VITE_API_BASE_URL      control server base, e.g. http://127.0.0.1:8004
//   VITE_WS_URL            live event channel, e.g. ws://127.0.0.1:8004/ws/translation
//   VITE_LIVE_PLATFORM_URL live platform API base
//   VITE_LIVE_PLATFORM_WATCH_URL
//                          the platform's public watch pages; a session's page is
//                          <base>/<session id>/<language>

export const DEFAULT_LIVE_PLATFORM_URL = 'https://live.vernalux.app/api/v1';
export const DEFAULT_LIVE_PLATFORM_WATCH_URL = 'https://live.vernalux.app/watch';

type Env = Record<string, string | boolean | undefined>;
type PageLocation = Pick<Location, 'protocol' | 'host' | 'origin'>;

function setting(env: Env, name: string): string | null {
  const v = env[name];
  return typeof v === 'string' && v.trim() !== '' ? v.trim().replace(/\/+$/, '') : null;
}

// '' means "the page's own origin": requests use relative paths such as /api/languages.
export function apiBaseUrl(env: Env = import.meta.env): string {
  return setting(env, 'VITE_API_BASE_URL') ?? '';
}

export function eventChannelUrl(env: Env = import.meta.env, loc: PageLocation = window.location): string {
  const fromEnv = setting(env, 'VITE_WS_URL');
  if (fromEnv) return fromEnv;
  const scheme = loc.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${loc.host}/ws/translation`;
}

// The caption channel of the program that served the page (the caption page has no settings:
// an OBS browser source opens it straight from the program).
export function captionChannelUrl(loc: PageLocation = window.location): string {
  const scheme = loc.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${loc.host}/ws/captions`;
}

// The caption page of one language, as a browser source on this computer opens it: the
// program's loopback address on its port (the API base's port when one is set, else the
// page's own).
export function captionPageUrl(language: string, env: Env = import.meta.env, loc: Pick<Location, 'port'> = window.location): string {
  let port = loc.port;
  const base = apiBaseUrl(env);
  if (base) {
    try {
      port = new URL(base).port;
    } catch {
      // not an absolute address: the page's own port
    }
  }
  return `http://127.0.0.1${port ? `:${port}` : ''}/captions?lang=${encodeURIComponent(language)}`;
}

export function livePlatformUrl(env: Env = import.meta.env): string {
  return setting(env, 'VITE_LIVE_PLATFORM_URL') ?? DEFAULT_LIVE_PLATFORM_URL;
}

// An absolute address on the control server (for the system browser, which has no page origin).
export function absoluteApiUrl(path: string, env: Env = import.meta.env, loc: PageLocation = window.location): string {
  const base = apiBaseUrl(env);
  return base ? `${base}${path}` : `${loc.origin}${path}`;
}

export function liveWatchBaseUrl(env: Env = import.meta.env): string {
  return setting(env, 'VITE_LIVE_PLATFORM_WATCH_URL') ?? DEFAULT_LIVE_PLATFORM_WATCH_URL;
}

// The public watch address of a platform session, in the session's first language (its code cut
// before "-"); "fr" when the session has no language.
export function watchUrl(sessionId: string, languages: readonly string[] | null | undefined, env: Env = import.meta.env): string {
  const first = (languages ?? []).map((l) => (typeof l === 'string' ? l.split('-')[0].trim() : '')).find((l) => l !== '');
  return `${liveWatchBaseUrl(env)}/${encodeURIComponent(sessionId)}/${encodeURIComponent(first ?? 'fr')}`;
}
