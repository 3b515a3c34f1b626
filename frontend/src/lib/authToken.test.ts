import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearAuthToken, resolveAuthToken, saveAuthToken } from './authToken';
import { getCookie } from './storage';
import { NOW_MS, expiredToken, makeToken, validToken } from './testTokens';

type Restore = { status: number; body: string } | 'network-error';
let restoreReply: Restore;
let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  restoreReply = { status: 200, body: '{"token":""}' };
  fetchMock = vi.fn(async (url: string) => {
    if (url === '/api/restore-auth-token') {
      if (restoreReply === 'network-error') throw new TypeError('Failed to fetch');
      return new Response(restoreReply.body, { status: restoreReply.status });
    }
    return new Response('{}', { status: 200 });
  });
  vi.stubGlobal('fetch', fetchMock);
});

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  document.cookie = 'auth-token=; path=/; max-age=0';
});

const saveCalls = () =>
  fetchMock.mock.calls.filter(([url]) => url === '/api/save-auth-token').map(([, init]) => JSON.parse(init.body));

describe('saveAuthToken / clearAuthToken', () => {
  it('saves to cookie, local key, has-signed-in and the program', () => {
    saveAuthToken('t1');
    expect(getCookie('auth-token')).toBe('t1');
    expect(localStorage.getItem('auth-token')).toBe('t1');
    expect(localStorage.getItem('has-signed-in')).toBe('true');
    expect(saveCalls()).toEqual([{ token: 't1' }]);
  });

  it('clears cookie and local key, tells the program, keeps has-signed-in', () => {
    saveAuthToken('t1');
    clearAuthToken();
    expect(getCookie('auth-token')).toBeNull();
    expect(localStorage.getItem('auth-token')).toBeNull();
    expect(localStorage.getItem('has-signed-in')).toBe('true');
    expect(saveCalls()).toEqual([{ token: 't1' }, { token: '' }]);
  });

  it('ignores a failing save route', () => {
    fetchMock.mockRejectedValue(new TypeError('Failed to fetch'));
    expect(() => saveAuthToken('t')).not.toThrow();
    expect(() => clearAuthToken()).not.toThrow();
  });
});

const V1 = validToken({ sub: 'cookie' });
const V2 = validToken({ sub: 'local' });
const V3 = validToken({ sub: 'app' });
const X = expiredToken();

describe('resolveAuthToken', () => {
  it.each<{ name: string; cookie?: string; local?: string; restore: Restore; want: string | null; askedApp: boolean }>([
    { name: 'valid cookie wins over local key', cookie: V1, local: V2, restore: { status: 200, body: JSON.stringify({ token: V3 }) }, want: V1, askedApp: false },
    { name: 'expired cookie, valid local key', cookie: X, local: V2, restore: { status: 200, body: '{}' }, want: V2, askedApp: false },
    { name: 'only a local key', local: V2, restore: { status: 200, body: '{}' }, want: V2, askedApp: false },
    { name: 'both expired, app token valid', cookie: X, local: X, restore: { status: 200, body: JSON.stringify({ token: V3 }) }, want: V3, askedApp: true },
    { name: 'undecodable cookie counts as expired', cookie: 'h.%%%.s', restore: { status: 200, body: JSON.stringify({ token: V3 }) }, want: V3, askedApp: true },
    { name: 'token without exp is accepted', cookie: makeToken({ sub: 'noexp' }), restore: { status: 200, body: '{}' }, want: makeToken({ sub: 'noexp' }), askedApp: false },
    { name: 'app token expired', restore: { status: 200, body: JSON.stringify({ token: X }) }, want: null, askedApp: true },
    { name: 'app token empty', restore: { status: 200, body: '{"token":""}' }, want: null, askedApp: true },
    { name: 'app answers 404', restore: { status: 404, body: JSON.stringify({ token: V3 }) }, want: null, askedApp: true },
    { name: 'app answers non-JSON', restore: { status: 200, body: 'oops' }, want: null, askedApp: true },
    { name: 'app unreachable', restore: 'network-error', want: null, askedApp: true },
  ])('$name', async ({ cookie, local, restore, want, askedApp }) => {
    vi.spyOn(Date, 'now').mockReturnValue(NOW_MS);
    if (cookie) document.cookie = `auth-token=${cookie}; path=/`;
    if (local) localStorage.setItem('auth-token', local);
    restoreReply = restore;

    expect(await resolveAuthToken()).toBe(want);
    expect(fetchMock.mock.calls.some(([url]) => url === '/api/restore-auth-token')).toBe(askedApp);
    expect(saveCalls()).toEqual([]); // resolving never calls the save route
    if (want) {
      expect(getCookie('auth-token')).toBe(want); // written back, renewing the cookie
      expect(localStorage.getItem('auth-token')).toBe(want);
      expect(localStorage.getItem('has-signed-in')).toBe('true');
    } else {
      expect(localStorage.getItem('has-signed-in')).toBeNull();
    }
  });
});
