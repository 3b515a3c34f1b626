import { afterEach, describe, expect, it } from 'vitest';
import { TITLE_HISTORY_LIMIT, getTitleHistory, recordTitleUsed } from './titleHistory';

const KEY = 'vernalux_title_history';
const stored = () => JSON.parse(localStorage.getItem(KEY) ?? 'null');

afterEach(() => localStorage.clear());

describe('title history', () => {
  it('records trimmed titles, counts repeats, and lists the most used first', () => {
    for (const t of ['Sunday Service', 'Board meeting', '  Sunday Service  ', 'Board meeting', 'Sunday Service', 'Q&A']) recordTitleUsed(t);
    expect(getTitleHistory()).toStrictEqual([
      { title: 'Sunday Service', count: 3 },
      { title: 'Board meeting', count: 2 },
      { title: 'Q&A', count: 1 },
    ]);
    expect(stored()).toStrictEqual(getTitleHistory());
  });

  it.each(['', '   ', '\n\t'])('ignores the empty title %j', (t) => {
    recordTitleUsed(t);
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it('keeps the 20 most used; a new title beyond them is dropped at once', () => {
    for (let i = 0; i < TITLE_HISTORY_LIMIT; i++) {
      recordTitleUsed(`t${i}`);
      recordTitleUsed(`t${i}`);
    }
    recordTitleUsed('newcomer');
    expect(getTitleHistory()).toHaveLength(TITLE_HISTORY_LIMIT);
    expect(getTitleHistory().some((e) => e.title === 'newcomer')).toBe(false);
  });

  it('a title used more often climbs above the others', () => {
    recordTitleUsed('a');
    recordTitleUsed('b');
    recordTitleUsed('b');
    recordTitleUsed('a');
    recordTitleUsed('a');
    expect(getTitleHistory().map((e) => e.title)).toStrictEqual(['a', 'b']);
  });

  it.each([
    ['not JSON', '{oops'],
    ['not a list', '{"title":"x","count":1}'],
  ])('a stored value that is %s reads as empty and is replaced on the next use', (_name, raw) => {
    localStorage.setItem(KEY, raw);
    expect(getTitleHistory()).toStrictEqual([]);
    recordTitleUsed('fresh');
    expect(stored()).toStrictEqual([{ title: 'fresh', count: 1 }]);
  });

  it('drops malformed entries and keeps the good ones, sorted', () => {
    localStorage.setItem(
      KEY,
      JSON.stringify([{ title: 'low', count: 1 }, { title: '', count: 9 }, { title: 'bad', count: 'x' }, null, 'str', { title: 'high', count: 5 }]),
    );
    expect(getTitleHistory()).toStrictEqual([
      { title: 'high', count: 5 },
      { title: 'low', count: 1 },
    ]);
  });
});
