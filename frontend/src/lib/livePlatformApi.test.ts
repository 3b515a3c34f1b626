import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_LIVE_PLATFORM_URL } from './config';
import { platformErrorMessage, scheduledContentApi, scheduledItemAsRow, sessionsApi } from './livePlatformApi';

afterEach(() => {
  document.cookie = 'auth-token=; path=/; max-age=0';
});

describe('platformErrorMessage', () => {
  it.each([
    ['detail string', 404, '{"detail":"not found","error":"x"}', '[404] not found'],
    ['error when no detail', 400, '{"error":"bad"}', '[400] bad'],
    ['message', 400, '{"message":"m"}', '[400] m'],
    ['reason', 400, '{"reason":"r"}', '[400] r'],
    ['non-string detail as JSON', 422, '{"detail":[{"msg":"a"}]}', '[422] [{"msg":"a"}]'],
    ['whole reply as JSON', 409, '{"code":7}', '[409] {"code":7}'],
    ['JSON that is not an object', 500, '"boom"', '[500] "boom"'],
    ['plain text', 502, 'Bad Gateway', '[502] Request failed with status 502'],
    ['empty body', 503, '', '[503] Request failed with status 503'],
  ])('%s', (_name, status, body, want) => {
    expect(platformErrorMessage(status, body)).toBe(want);
  });
});

describe('platform client', () => {
  it('sends the bearer to the platform base and reads results', async () => {
    const fetchMock = vi.fn(async () => new Response('{"sessions":[]}', { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);
    document.cookie = 'auth-token=tok; path=/';
    await expect(sessionsApi.list()).resolves.toEqual({ sessions: [] });
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(`${DEFAULT_LIVE_PLATFORM_URL}/me/sessions`);
    expect(init.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer tok' });
  });

  it.each([
    ['204', () => new Response(null, { status: 204 })],
    ['Content-Length 0', () => new Response('', { status: 200, headers: { 'Content-Length': '0' } })],
  ])('a %s reply has no result', async (_name, make) => {
    vi.stubGlobal('fetch', vi.fn(async () => make()));
    await expect(sessionsApi.delete('a b')).resolves.toBeUndefined();
  });

  it('fails with "[status] text"', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{"error":"forbidden"}', { status: 403 })));
    await expect(sessionsApi.get('1')).rejects.toThrow('[403] forbidden');
  });

  it('uploads a multipart form without a JSON content type; escapes the cursor', async () => {
    const fetchMock = vi.fn(async () => new Response('{"thumbnail_id":"t"}', { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);
    await sessionsApi.uploadThumbnail(new Blob(['x'], { type: 'image/png' }));
    const [, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(init.headers).toEqual({});
    expect((init.body as FormData).get('file')).toBeInstanceOf(Blob);
    await scheduledContentApi.list('a&b=c');
    expect((fetchMock.mock.calls[1] as unknown[])[0]).toBe(`${DEFAULT_LIVE_PLATFORM_URL}/me/scheduled-content?cursor=a%26b%3Dc`);
  });
});

describe('scheduledItemAsRow', () => {
  it.each([
    ['starting', 'live'],
    ['live', 'live'],
    ['ended', 'ended'],
    ['cancelled', 'ended'],
    ['failed', 'ended'],
    ['scheduled', 'pending'],
  ])('%s → %s', (status, want) => {
    expect(scheduledItemAsRow({ id: '1', title: 't', status, scheduled_at: 'S' })).toEqual({ status: want, languages: [], created: 'S' });
  });
  it('prefers created_at', () => {
    expect(scheduledItemAsRow({ id: '1', title: 't', status: 'live', created_at: 'C', scheduled_at: 'S' }).created).toBe('C');
  });
});
