// The sign-in token's life in the page: cookie "auth-token" (30 days), the local key of the same
// name, and the copy the program keeps in the user's profile.
import { isTokenExpired } from './jwt';
import { AUTH_COOKIE_MAX_AGE, STORE_KEYS, expireCookie, getCookie, readString, removeKey, setCookie, writeString } from './storage';

// Settles once the program has answered (or failed); the outcome is ignored.
function postSavedToken(token: string): Promise<void> {
  try {
    return fetch('/api/save-auth-token', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ token }),
    }).then(
      () => undefined,
      () => undefined,
    );
  } catch {
    return Promise.resolve();
  }
}

function storeToken(token: string): void {
  setCookie(STORE_KEYS.authToken, token, AUTH_COOKIE_MAX_AGE);
  writeString('local', STORE_KEYS.authToken, token);
  writeString('local', STORE_KEYS.hasSignedIn, 'true');
}

export function saveAuthToken(token: string): void {
  storeToken(token);
  void postSavedToken(token);
}

// Settles once the program has forgotten its saved copy too, so that a page resolving the token
// afterwards cannot get it back from there.
export function clearAuthToken(): Promise<void> {
  expireCookie(STORE_KEYS.authToken);
  removeKey('local', STORE_KEYS.authToken);
  return postSavedToken('');
}

// Cookie, then local key: the first present, unexpired one wins and is stored again (renewing the
// cookie). Else the program's saved token when unexpired (stored without the save route). Else
// none; a failed request also means none.
export async function resolveAuthToken(nowMs: () => number = Date.now): Promise<string | null> {
  for (const candidate of [getCookie(STORE_KEYS.authToken), readString('local', STORE_KEYS.authToken)]) {
    if (candidate && !isTokenExpired(candidate, nowMs())) {
      storeToken(candidate);
      return candidate;
    }
  }
  try {
    const resp = await fetch('/api/restore-auth-token', { cache: 'no-store' });
    if (!resp.ok) return null;
    const body: unknown = await resp.json();
    const token = body !== null && typeof body === 'object' ? (body as Record<string, unknown>).token : undefined;
    if (typeof token === 'string' && token !== '' && !isTokenExpired(token, nowMs())) {
      storeToken(token);
      return token;
    }
  } catch {
    // no token
  }
  return null;
}
