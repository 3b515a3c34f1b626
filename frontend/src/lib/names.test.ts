import { describe, expect, it } from 'vitest';
import { initialsOf } from './names';

describe('initialsOf', () => {
  it.each([
    ['ada lovelace', 'AL'],
    ['Ada Byron Lovelace', 'AB'],
    ['  ada   lovelace ', 'AL'],
    ['ada@example.com', 'A'],
    ['émile zola', 'ÉZ'],
    ['', ''],
  ])('%j → %j', (name, want) => {
    expect(initialsOf(name)).toBe(want);
  });
});
