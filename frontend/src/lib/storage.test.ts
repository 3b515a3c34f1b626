import { afterEach, describe, expect, it, vi } from 'vitest';
import { expireCookie, getCookie, readJSON, readLiveMode, readString, removeKey, setCookie, writeJSON, writeString } from './storage';

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  for (const c of document.cookie.split(';')) {
    const name = c.split('=')[0].trim();
    if (name) document.cookie = `${name}=; path=/; max-age=0`;
  }
});

describe('stores', () => {
  it('reads back what it writes, per store', () => {
    writeString('local', 'k', 'L');
    writeString('session', 'k', 'S');
    expect(readString('local', 'k')).toBe('L');
    expect(readString('session', 'k')).toBe('S');
    removeKey('local', 'k');
    expect(readString('local', 'k')).toBeNull();
    writeJSON('local', 'j', { a: [1] });
    expect(readJSON('local', 'j')).toEqual({ a: [1] });
  });

  it('reads unparsable JSON as absent', () => {
    localStorage.setItem('j', '{not json');
    expect(readJSON('local', 'j')).toBeNull();
  });

  it.each(['getItem', 'setItem', 'removeItem'] as const)('tolerates a store whose %s throws', (method) => {
    vi.spyOn(Storage.prototype, method).mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(() => writeString('local', 'k', 'v')).not.toThrow();
    expect(() => writeJSON('session', 'k', { a: 1 })).not.toThrow();
    expect(() => removeKey('local', 'k')).not.toThrow();
    if (method === 'getItem') {
      expect(readString('local', 'k')).toBeNull();
      expect(readJSON('local', 'k')).toBeNull();
    }
  });

  it('tolerates a window whose localStorage getter throws', () => {
    const getter = vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(readString('local', 'k')).toBeNull();
    expect(() => writeString('local', 'k', 'v')).not.toThrow();
    getter.mockRestore();
  });

  it('ignores a value that cannot be written as JSON', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(() => writeJSON('local', 'c', cyclic)).not.toThrow();
    expect(readString('local', 'c')).toBeNull();
  });
});

describe('cookies', () => {
  it('sets, reads and expires a cookie, escaping its value', () => {
    setCookie('auth-token', 'a b;c', 60);
    document.cookie = 'other=1; path=/';
    expect(getCookie('auth-token')).toBe('a b;c');
    expect(getCookie('auth')).toBeNull();
    expireCookie('auth-token');
    expect(getCookie('auth-token')).toBeNull();
  });
});

describe('readLiveMode', () => {
  it.each([
    ['conversation', 'conversation'],
    ['stream', 'stream'],
    ['something else', 'stream'],
    [null, 'stream'],
  ])('%s reads as %s', (stored, want) => {
    if (stored !== null) localStorage.setItem('vernalux_live_mode', stored);
    expect(readLiveMode()).toBe(want);
  });
});
