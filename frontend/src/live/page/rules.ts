// The live page's rules that need no React: language choices, platform session adoption, ingest
// addresses and which SRT outputs still have to be started.
import { readJSON } from '../../lib/storage';
import { isObject } from '../../lib/http';
import { baseCode, type Language } from '../devices';
import type { Gender, SrtDestination } from '../startRequest';

export interface LanguageChoice {
  input: string | null;
  outputs: string[];
}

// Choosing an input language removes it from the outputs.
export function chooseInput(choice: LanguageChoice, code: string): LanguageChoice {
  return { input: code, outputs: choice.outputs.filter((c) => c !== code) };
}

// Swapping needs exactly one output: it becomes the input and the former input (if any) the only
// output. Any other choice is returned unchanged.
export function swapLanguages(choice: LanguageChoice): LanguageChoice {
  if (choice.outputs.length !== 1) return choice;
  return { input: choice.outputs[0], outputs: choice.input ? [choice.input] : [] };
}

// The platform's region-less language codes mapped onto the listed languages: each becomes the
// first listed language with the same base code; unmatched ones are dropped, repeats kept once.
export function matchPlatformLanguages(platformCodes: readonly string[], listed: readonly Language[]): string[] {
  const out: string[] = [];
  for (const code of platformCodes) {
    const hit = listed.find((l) => baseCode(l.code) === code.toLowerCase());
    if (hit && !out.includes(hit.code)) out.push(hit.code);
  }
  return out;
}

// The output languages' base codes without repeats, in order ("fr-FR", "fr-CA", "de-DE" → fr, de).
export function platformLanguageCodes(outputs: readonly string[]): string[] {
  return [...new Set(outputs.map(baseCode))];
}

// What the scheduling screens stored for a platform session: voice gender and description.
export const SCHEDULED_KEYS = {
  gender: 'vernalux_scheduled_gender',
  description: 'vernalux_scheduled_description',
} as const;

function scheduledEntry(key: string, sessionId: string): string | null {
  const map = readJSON('local', key);
  if (!isObject(map)) return null;
  const v = map[sessionId];
  return typeof v === 'string' ? v : null;
}

export function scheduledGender(sessionId: string): Gender | null {
  const v = scheduledEntry(SCHEDULED_KEYS.gender, sessionId);
  if (v === 'Male') return 'male';
  if (v === 'Female') return 'female';
  if (v === 'Auto') return 'auto';
  return null;
}

export function scheduledDescription(sessionId: string): string | null {
  return scheduledEntry(SCHEDULED_KEYS.description, sessionId);
}

export interface StreamDetails {
  server: string;
  key: string; // "" when the address has no "?"
}

// An ingest address split at its first "?" into the OBS server and stream key.
export function splitStreamUrl(url: string): StreamDetails {
  const q = url.indexOf('?');
  return q < 0 ? { server: url, key: '' } : { server: url.slice(0, q), key: url.slice(q + 1) };
}

export interface IngestUrl {
  type: string;
  language?: string;
  srt_url: string;
}

// Reads the "ingest_urls" list of a reply, keeping only well-formed entries.
export function ingestList(reply: unknown): IngestUrl[] {
  if (!isObject(reply) || !Array.isArray(reply.ingest_urls)) return [];
  return reply.ingest_urls.filter(
    (e): e is IngestUrl => isObject(e) && typeof e.type === 'string' && typeof e.srt_url === 'string',
  );
}

// The stream details from the "video" entry, and the SRT addresses of the output languages filled
// from the "audio" entries where still empty (a passphrase already typed stays).
export function applyIngest(
  ingest: readonly IngestUrl[],
  outputs: readonly string[],
  srt: Readonly<Record<string, SrtDestination>>,
): { details: StreamDetails | null; srt: Record<string, SrtDestination> } {
  const video = ingest.find((e) => e.type === 'video');
  const next: Record<string, SrtDestination> = { ...srt };
  for (const entry of ingest) {
    if (entry.type !== 'audio' || typeof entry.language !== 'string' || entry.language === '') continue;
    const want = entry.language.toLowerCase();
    const code = outputs.find((c) => baseCode(c) === want);
    if (!code) continue;
    const current = next[code] ?? { url: '', passphrase: '' };
    if (current.url !== '') continue;
    next[code] = { ...current, url: entry.srt_url };
  }
  return { details: video ? splitStreamUrl(video.srt_url) : null, srt: next };
}

// The output languages that have an SRT address, with it.
export function srtTargets(outputs: readonly string[], srt: Readonly<Record<string, SrtDestination>>) {
  return outputs.flatMap((code) => {
    const d = srt[code];
    return d && d.url.trim() !== '' ? [{ language: code, url: d.url.trim(), passphrase: d.passphrase }] : [];
  });
}

// The "active_streams" of an SRT status reply.
export function activeStreams(reply: unknown): string[] {
  if (!isObject(reply) || !Array.isArray(reply.active_streams)) return [];
  return reply.active_streams.filter((s): s is string => typeof s === 'string');
}

// Targets whose language is not yet streaming (compared case-insensitively).
export function srtToStart<T extends { language: string }>(targets: readonly T[], active: readonly string[]): T[] {
  const on = new Set(active.map((a) => a.toLowerCase()));
  return targets.filter((t) => !on.has(t.language.toLowerCase()));
}
