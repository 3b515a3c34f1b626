// Which parts of the tour the user has seen (or skipped); kept in the local store.
import { STORE_KEYS, readString, writeString } from '../lib/storage';
import type { TourPart } from './steps';

const KEY: Record<TourPart, string> = {
  home: STORE_KEYS.walkthroughHomeSeen,
  live: STORE_KEYS.walkthroughLiveSeen,
};

export function isPartSeen(part: TourPart): boolean {
  return readString('local', KEY[part]) === 'true';
}

export function markPartSeen(part: TourPart): void {
  writeString('local', KEY[part], 'true');
}

// Finishing or skipping the tour, in either part, marks both parts as seen.
export function markTourDone(): void {
  markPartSeen('home');
  markPartSeen('live');
}
