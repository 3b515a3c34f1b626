import { describe, expect, it } from 'vitest';
import { absoluteApiUrl, apiBaseUrl, eventChannelUrl } from './config';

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
