import { describe, expect, it } from 'vitest';
import { pageFolders } from './routePaths';

describe('pageFolders', () => {
  it('lists every page folder below the root, without leading slash', () => {
    expect(pageFolders()).toContain('dashboard/schedule');
    expect(pageFolders()).toContain('onboarding/step-1');
    expect(pageFolders().every((f) => f.length > 0 && !f.startsWith('/'))).toBe(true);
  });
});
