// The sign-in token's payload, decoded without checking the signature (the auth service and the
// program check it; the page only needs the claims for display and the expiry rule).

export type TokenPayload = Record<string, unknown>;

function base64UrlDecode(part: string): Uint8Array | null {
  let b64 = part.replace(/-/g, '+').replace(/_/g, '/');
  while (b64.length % 4 !== 0) b64 += '=';
  try {
    const bin = atob(b64);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

// The payload object, or null when the middle part is not base64url-encoded JSON of an object.
export function decodeTokenPayload(token: string): TokenPayload | null {
  const parts = token.split('.');
  if (parts.length < 2 || parts[1] === '') return null;
  const bytes = base64UrlDecode(parts[1]);
  if (!bytes) return null;
  try {
    const value: unknown = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as TokenPayload) : null;
  } catch {
    return null;
  }
}

// Expired: undecodable, or a numeric `exp` with exp × 1000 ≤ now. No numeric `exp` never expires.
export function isTokenExpired(token: string, nowMs: number = Date.now()): boolean {
  const payload = decodeTokenPayload(token);
  if (!payload) return true;
  return typeof payload.exp === 'number' && payload.exp * 1000 <= nowMs;
}

function idText(value: unknown): string | null {
  if (typeof value === 'string' && value !== '') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return null;
}

// `user_id`, else `sub`, as text (ids come as strings or numbers).
export function tokenUserId(token: string): string | null {
  const payload = decodeTokenPayload(token);
  if (!payload) return null;
  return idText(payload.user_id) ?? idText(payload.sub);
}

export function tokenEmail(token: string): string | null {
  const email = decodeTokenPayload(token)?.email;
  return typeof email === 'string' && email !== '' ? email : null;
}

export function tokenTier(token: string): string | null {
  const tier = decodeTokenPayload(token)?.tier;
  return typeof tier === 'string' && tier !== '' ? tier : null;
}
