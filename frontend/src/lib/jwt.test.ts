import { describe, expect, it } from 'vitest';
import { decodeTokenPayload, isTokenExpired, tokenEmail, tokenUserId } from './jwt';
import { NOW_MS, b64url, makeToken } from './testTokens';

describe('decodeTokenPayload', () => {
  it.each([
    ['plain payload', makeToken({ a: 1 }), { a: 1 }],
    ['payload needing two padding characters', `h.${b64url('{"x":"ab"}')}.s`, { x: 'ab' }],
    ['url-safe alphabet (- and _)', makeToken({ s: '>>>???' }), { s: '>>>???' }],
    ['UTF-8 text', makeToken({ email: 'zoë@example.com' }), { email: 'zoë@example.com' }],
    ['no dots', 'abc', null],
    ['empty payload', 'h..s', null],
    ['bad base64url', 'h.@@@.s', null],
    ['impossible length (4n+1)', 'h.abcde.s', null],
    ['not JSON', `h.${b64url('not json')}.s`, null],
    ['JSON but not an object', `h.${b64url('[1,2]')}.s`, null],
    ['JSON null', `h.${b64url('null')}.s`, null],
  ])('%s', (_name, token, want) => {
    expect(decodeTokenPayload(token)).toEqual(want);
  });
});

describe('isTokenExpired', () => {
  it.each([
    ['exp in the future', makeToken({ exp: NOW_MS / 1000 + 1 }), false],
    ['exp exactly now', makeToken({ exp: NOW_MS / 1000 }), true],
    ['exp in the past', makeToken({ exp: NOW_MS / 1000 - 1 }), true],
    ['no exp', makeToken({ sub: 'u' }), false],
    ['exp as a string never expires', makeToken({ exp: '1' }), false],
    ['undecodable payload', 'h.%%%.s', true],
    ['empty token', '', true],
  ])('%s', (_name, token, want) => {
    expect(isTokenExpired(token, NOW_MS)).toBe(want);
  });
});

describe('token claims', () => {
  it.each([
    ['numeric user_id', { user_id: 42, sub: 'x' }, '42'],
    ['string user_id', { user_id: 'abc' }, 'abc'],
    ['sub when no user_id', { sub: 'sub-1' }, 'sub-1'],
    ['numeric sub', { sub: 7 }, '7'],
    ['empty user_id falls to sub', { user_id: '', sub: 's' }, 's'],
    ['neither', { email: 'a@b' }, null],
  ])('user id: %s', (_name, payload, want) => {
    expect(tokenUserId(makeToken(payload))).toBe(want);
  });

  it('email', () => {
    expect(tokenEmail(makeToken({ email: 'a@b.c' }))).toBe('a@b.c');
    expect(tokenEmail(makeToken({}))).toBeNull();
    expect(tokenEmail('garbage')).toBeNull();
  });
});
