// Client of the sign-in pass-through routes. Like dashboardApi, plus the bearer token from the
// "auth-token" cookie when it is set.
import { apiBaseUrl } from './config';
import { requestJSON, type JsonRequest } from './http';
import { STORE_KEYS, expireCookie, getCookie } from './storage';

export interface AuthReply {
  error?: string;
  token?: string;
  access_token?: string;
  [key: string]: unknown;
}

export interface UserReply {
  username?: string;
  [key: string]: unknown;
}

function call<T>(path: string, req: JsonRequest = {}): Promise<T> {
  const token = getCookie(STORE_KEYS.authToken);
  const headers: Record<string, string> = token ? { Authorization: `Bearer ${token}` } : {};
  return requestJSON<T>(`${apiBaseUrl()}${path}`, { ...req, headers });
}

export const authApi = {
  login: (username: string, password: string) =>
    call<AuthReply>('/api/v1/login', { method: 'POST', body: { username, password } }),
  register: (username: string, emailAddress: string, password: string) =>
    call<AuthReply>('/register', { method: 'POST', body: { username, email_address: emailAddress, password } }),
  logout: () => {
    expireCookie(STORE_KEYS.authToken);
    return call<unknown>('/logout', { method: 'POST' });
  },
  onboard: (usageType: string, language: string) =>
    call<unknown>('/onboard', { method: 'POST', body: { usage_type: usageType, language } }),
  getUser: (id: string) => call<UserReply>(`/api/v1/users/${encodeURIComponent(id)}`),
  changePassword: (body: unknown) => call<unknown>('/change-password', { method: 'POST', body }),
  validateToken: () => call<unknown>('/validate-token'),
  refreshToken: () => call<unknown>('/refresh-token'),
};

// "token", else "access_token", from a sign-in or sign-up reply.
export function tokenFromReply(reply: AuthReply | null | undefined): string | null {
  if (!reply) return null;
  if (typeof reply.token === 'string' && reply.token !== '') return reply.token;
  if (typeof reply.access_token === 'string' && reply.access_token !== '') return reply.access_token;
  return null;
}
