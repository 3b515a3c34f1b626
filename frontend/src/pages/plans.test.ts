import { describe, expect, it } from 'vitest';
import { makeToken } from '../lib/testTokens';
import { planOfToken } from './plans';

describe('planOfToken', () => {
  it.each([
    ['standard', makeToken({ tier: 'standard' }), 'standard'],
    ['pro', makeToken({ tier: 'pro' }), 'pro'],
    ['enterprise', makeToken({ tier: 'enterprise' }), 'enterprise'],
    ['"paid" counts as standard', makeToken({ tier: 'paid' }), 'standard'],
    ['free', makeToken({ tier: 'free' }), 'free'],
    ['an unknown tier', makeToken({ tier: 'gold' }), 'free'],
    ['a tier in other case is not matched', makeToken({ tier: 'Pro' }), 'free'],
    ['a tier that is not text', makeToken({ tier: 3 }), 'free'],
    ['no tier claim', makeToken({ sub: 'u1' }), 'free'],
    ['an undecodable token', 'not-a.token!.x', 'free'],
    ['no token', null, 'free'],
  ])('%s', (_name, token, want) => {
    expect(planOfToken(token)).toBe(want);
  });
});
