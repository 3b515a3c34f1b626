// Tokens for the tests: header.payload.signature with a base64url payload (signature unchecked).
export function b64url(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function makeToken(payload: unknown): string {
  return `${b64url('{"alg":"HS256"}')}.${b64url(JSON.stringify(payload))}.sig`;
}

export const NOW_MS = 1_800_000_000_000;
export const validToken = (extra: Record<string, unknown> = {}) => makeToken({ exp: NOW_MS / 1000 + 3600, ...extra });
export const expiredToken = (extra: Record<string, unknown> = {}) => makeToken({ exp: NOW_MS / 1000 - 1, ...extra });
