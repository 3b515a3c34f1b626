import { describe, expect, it } from 'vitest';
import { DEFAULT_LIVE_PLATFORM_WATCH_URL, absoluteApiUrl, apiBaseUrl, captionChannelUrl, captionPageUrl, eventChannelUrl, watchUrl } from './config';

const page = (protocol: string, host: string) => ({ protocol, host, origin: `${protocol}//${host}` });

describe('addresses', () => {
  it.each([
    ['own origin, plain', {}, page('http:', '127.0.0.1:9123'), '', 'ws://127.0.0.1:9123/ws/translation', 'http://127.0.0.1:9123/login-google'],
    ['own origin, TLS', {}, page('https:', 'box.lan'), '', 'wss://box.lan/ws/translation', 'https://box.lan/login-google'],
    [
      'build-time overrides',
      { VITE_API_BASE_URL: 'http://127.0.0.1:8004/', VITE_WS_URL: 'ws://127.0.0.1:8004/ws/translation' },
      page('http:', 'x:1'),
      'http://127.0.0.1:8004',
      'ws://127.0.0.1:8004/ws/translation',
      'http://127.0.0.1:8004/login-google',
    ],
    ['blank overrides ignored', { VITE_API_BASE_URL: ' ', VITE_WS_URL: '' }, page('http:', 'h:2'), '', 'ws://h:2/ws/translation', 'http://h:2/login-google'],
  ])('%s', (_name, env, loc, api, ws, google) => {
    expect(apiBaseUrl(env)).toBe(api);
    expect(eventChannelUrl(env, loc)).toBe(ws);
    expect(absoluteApiUrl('/login-google', env, loc)).toBe(google);
  });
});

describe('caption addresses', () => {
  it.each([
    ['page on the program, plain', {}, page('http:', '127.0.0.1:9123'), 'ws://127.0.0.1:9123/ws/captions', 'http://127.0.0.1:9123/captions?lang=fr-FR'],
    ['remote page over TLS: channel from its origin', {}, page('https:', 'box.lan:8443'), 'wss://box.lan:8443/ws/captions', 'http://127.0.0.1:8443/captions?lang=fr-FR'],
    ['page on port 80', {}, page('http:', 'localhost'), 'ws://localhost/ws/captions', 'http://127.0.0.1/captions?lang=fr-FR'],
    ['API base sets the port', { VITE_API_BASE_URL: 'http://127.0.0.1:8004', VITE_WS_URL: 'ws://x:1/ws/translation' }, page('http:', 'localhost:5173'), 'ws://localhost:5173/ws/captions', 'http://127.0.0.1:8004/captions?lang=fr-FR'],
  ])('%s', (_name, env, loc, channel, pageUrl) => {
    expect(captionChannelUrl(loc)).toBe(channel);
    expect(captionPageUrl('fr-FR', env, { port: new URL(loc.origin).port })).toBe(pageUrl);
  });

  it('escapes the language', () => {
    expect(captionPageUrl('x&y=1', {}, { port: '1' })).toBe('http://127.0.0.1:1/captions?lang=x%26y%3D1');
  });
});

describe('watchUrl', () => {
  const base = DEFAULT_LIVE_PLATFORM_WATCH_URL;
  it.each([
    ['first language', ['de', 'fr'], {}, `${base}/s1/de`],
    ['region cut off', ['en-US'], {}, `${base}/s1/en`],
    ['no languages', [], {}, `${base}/s1/fr`],
    ['missing list', null, {}, `${base}/s1/fr`],
    ['blank first entry skipped', ['', 'yo'], {}, `${base}/s1/yo`],
    ['build-time base, trailing slash dropped', ['ha'], { VITE_LIVE_PLATFORM_WATCH_URL: 'http://127.0.0.1:9/w/' }, 'http://127.0.0.1:9/w/s1/ha'],
  ])('%s', (_name, languages, env, want) => {
    expect(watchUrl('s1', languages, env)).toBe(want);
  });

  it('escapes the session id', () => {
    expect(watchUrl('a/b?c', ['en'], {})).toBe(`${base}/a%2Fb%3Fc/en`);
  });
});
