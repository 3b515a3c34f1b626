import { afterEach, describe, expect, it, vi } from 'vitest';
import { authApi } from './authApi';
import { dashboardApi } from './dashboardApi';
import { ApiError, detailMessage } from './http';

afterEach(() => {
  document.cookie = 'auth-token=; path=/; max-age=0';
});

describe('detailMessage', () => {
  it.each([
    ['detail string', { detail: 'Invalid credentials' }, 401, 'Invalid credentials'],
    ['detail list of objects', { detail: [{ loc: ['body'], msg: 'field required' }, { msg: 'too short' }] }, 422, 'field required too short'],
    ['detail list of strings', { detail: ['a', 'b'] }, 400, 'a b'],
    ['empty detail string', { detail: '' }, 400, 'Request failed with status 400'],
    ['empty detail list', { detail: [] }, 400, 'Request failed with status 400'],
    ['detail a number', { detail: 5 }, 400, 'Request failed with status 400'],
    ['no detail', { error: 'x' }, 503, 'Request failed with status 503'],
    ['body not an object', [1], 500, 'Request failed with status 500'],
  ])('%s', (_name, body, status, want) => {
    expect(detailMessage(body, status)).toBe(want);
  });
});

function reply(status: number, body: string) {
  const fetchMock = vi.fn(async () => new Response(body, { status }));
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

describe('control-server clients', () => {
  it.each([
    ['detail string', 401, '{"detail":"Invalid username or password"}', 'Invalid username or password'],
    ['422 detail list', 422, '{"detail":[{"msg":"username required"},{"msg":"password required"}]}', 'username required password required'],
    ['500 plain text', 500, 'Internal Server Error', 'An error occurred'],
    ['502 empty JSON object', 502, '{}', 'Request failed with status 502'],
  ])('failure: %s', async (_name, status, body, want) => {
    reply(status, body);
    await expect(authApi.login('u', 'p')).rejects.toThrow(want);
    reply(status, body);
    await expect(dashboardApi.getLanguages()).rejects.toThrow(want);
  });

  it.each([
    ['a JSON reply keeps its body', 400, '{"status":"error","message":"unknown setting \\"x\\""}', { status: 'error', message: 'unknown setting "x"' }],
    ['a plain-text reply keeps its text', 403, 'untrusted host', 'untrusted host'],
    ['an empty reply has none', 500, '', null],
  ])('a refusal carries the reply: %s', async (_name, status, body, want) => {
    reply(status, body);
    const err = await dashboardApi.putCloudSettings({ x: '1' }).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect((err as ApiError).body).toStrictEqual(want);
  });

  it('a failed connection rejects with the network error', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    await expect(authApi.login('u', 'p')).rejects.toThrow('Failed to fetch');
  });

  it('sends JSON to the page origin, without credentials; auth adds the cookie bearer', async () => {
    const fetchMock = reply(200, '{"token":"t"}');
    document.cookie = 'auth-token=abc; path=/';
    await expect(authApi.login('u', 'p')).resolves.toEqual({ token: 't' });
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('/api/v1/login');
    expect(init.method).toBe('POST');
    expect(init.credentials).toBe('omit');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer abc' });
    expect(JSON.parse(init.body as string)).toEqual({ username: 'u', password: 'p' });

    await dashboardApi.stopSrtStream('fr');
    const [url2, init2] = fetchMock.mock.calls[1] as unknown as [string, RequestInit];
    expect(url2).toBe('/api/srt/stop');
    expect(init2.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(JSON.parse(init2.body as string)).toEqual({ language: 'fr', srt_url: '', passphrase: '' });
  });

  it('logout expires the cookie before calling, so it sends no bearer', async () => {
    const fetchMock = reply(200, '{}');
    document.cookie = 'auth-token=abc; path=/';
    await authApi.logout();
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('/logout');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(document.cookie).not.toContain('auth-token=abc');
  });

  it.each([
    [() => dashboardApi.testOutputDevice(3), '/api/output-devices/3/test?volume=1'],
    [() => dashboardApi.testOutputDevice(3, 0.5), '/api/output-devices/3/test?volume=0.5'],
    [() => dashboardApi.testInputDevice(2), '/api/input-devices/2/test'],
    [() => dashboardApi.testInputDevice(2, 5), '/api/input-devices/2/test?output_device_index=5'],
    [() => authApi.getUser('7'), '/api/v1/users/7'],
  ])('request address %#', async (call, want) => {
    const fetchMock = reply(200, '{}');
    await call();
    expect((fetchMock.mock.calls[0] as unknown[])[0]).toBe(want);
  });
});
