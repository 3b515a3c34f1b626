// Titles the user has given sessions, most used first, offered as suggestions.
import { readJSON, writeJSON } from '../lib/storage';
import { isObject } from '../lib/http';
import { LOCAL_KEYS } from './stores';

export interface TitleUse {
  title: string;
  count: number;
}

export const TITLE_HISTORY_LIMIT = 20;

function readHistory(): TitleUse[] {
  const v = readJSON('local', LOCAL_KEYS.titleHistory);
  if (!Array.isArray(v)) return [];
  return v.filter(
    (e): e is TitleUse => isObject(e) && typeof e.title === 'string' && e.title !== '' && typeof e.count === 'number' && Number.isFinite(e.count),
  );
}

const byCount = (a: TitleUse, b: TitleUse) => b.count - a.count;

export function getTitleHistory(): TitleUse[] {
  return readHistory().sort(byCount);
}

export function recordTitleUsed(title: string): void {
  const t = title.trim();
  if (t === '') return;
  const list = readHistory();
  const hit = list.find((e) => e.title === t);
  if (hit) hit.count += 1;
  else list.push({ title: t, count: 1 });
  writeJSON('local', LOCAL_KEYS.titleHistory, list.sort(byCount).slice(0, TITLE_HISTORY_LIMIT));
}
