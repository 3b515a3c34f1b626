// What the channel set-up page keeps: one local record, never sent anywhere. Texts are stored
// trimmed, the images as data addresses.
import { isObject } from '../lib/http';
import { readJSON, writeJSON } from '../lib/storage';
import { SCHEDULE_KEYS } from '../schedule/localSchedule';

export const CHANNEL_NAME_MAX = 40;

export interface ChannelSetup {
  name: string;
  bio: string;
  handle: string;
  defaultLanguages: string[];
  bannerImage: string | null;
  avatarImage: string | null;
}

export const EMPTY_CHANNEL: ChannelSetup = { name: '', bio: '', handle: '', defaultLanguages: [], bannerImage: null, avatarImage: null };

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const image = (v: unknown) => (typeof v === 'string' && v.startsWith('data:') ? v : null);

export function readChannelSetup(): ChannelSetup {
  const v = readJSON('local', SCHEDULE_KEYS.channel);
  if (!isObject(v)) return EMPTY_CHANNEL;
  return {
    name: text(v.name),
    bio: text(v.bio),
    handle: text(v.handle),
    defaultLanguages: Array.isArray(v.defaultLanguages) ? v.defaultLanguages.filter((c): c is string => typeof c === 'string') : [],
    bannerImage: image(v.bannerImage),
    avatarImage: image(v.avatarImage),
  };
}

// The form as it would be saved: trimmed texts, the name at most 40 characters.
export function normalizedChannel(form: ChannelSetup): ChannelSetup {
  return {
    ...form,
    name: Array.from(form.name.trim()).slice(0, CHANNEL_NAME_MAX).join(''),
    bio: form.bio.trim(),
    handle: form.handle.trim(),
    defaultLanguages: [...new Set(form.defaultLanguages)],
  };
}

const sameSet = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x) => b.includes(x));

// Whether saving the form would change what is saved (blanks around a text change nothing; the
// languages' order does not count).
export function channelChanged(saved: ChannelSetup, form: ChannelSetup): boolean {
  const f = normalizedChannel(form);
  const s = normalizedChannel(saved);
  return (
    f.name !== s.name ||
    f.bio !== s.bio ||
    f.handle !== s.handle ||
    !sameSet(f.defaultLanguages, s.defaultLanguages) ||
    f.bannerImage !== s.bannerImage ||
    f.avatarImage !== s.avatarImage
  );
}

export function writeChannelSetup(form: ChannelSetup): ChannelSetup {
  const saved = normalizedChannel(form);
  writeJSON('local', SCHEDULE_KEYS.channel, saved);
  return saved;
}

// A picked image file as a data address.
export function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('unreadable image')));
    reader.onerror = () => reject(reader.error ?? new Error('unreadable image'));
    reader.readAsDataURL(file);
  });
}
