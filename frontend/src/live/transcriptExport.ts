// The session's transcript as plain text and as an .srt subtitle file, oldest segment first,
// times relative to the session start.
import { formatElapsed } from './format';
import type { Segment } from './segments';

// A cue lasts until the next segment arrives, 5 s at most, and never less than this.
export const CUE_MAX_MS = 5000;
export const CUE_MIN_MS = 1000;

const oldestFirst = (segments: readonly Segment[]) => [...segments].sort((a, b) => a.arrivedAt - b.arrivedAt);
const since = (at: number, start: number) => Math.max(0, at - start);
// One line of text: subtitles and the transcript keep a segment's text on its own lines.
const oneLine = (text: string) => text.replace(/\s+/g, ' ').trim();

// "[HH:MM:SS] original" then the translation on the next line (when it has arrived), a blank
// line between segments.
export function transcriptText(segments: readonly Segment[], sessionStart: number): string {
  return oldestFirst(segments)
    .map((s) => {
      const head = `[${formatElapsed(since(s.arrivedAt, sessionStart) / 1000)}] ${oneLine(s.originalText)}`;
      const translated = oneLine(s.translatedText);
      return translated ? `${head}\n${translated}\n` : `${head}\n`;
    })
    .join('\n');
}

// "HH:MM:SS,mmm"
export function srtTime(ms: number): string {
  const whole = Math.max(0, Math.round(ms));
  return `${formatElapsed(Math.floor(whole / 1000))},${String(whole % 1000).padStart(3, '0')}`;
}

// Numbered cues from each segment's arrival; the text is the translation, else the original.
export function transcriptSrt(segments: readonly Segment[], sessionStart: number): string {
  const list = oldestFirst(segments);
  const cues: string[] = [];
  list.forEach((s, i) => {
    const text = oneLine(s.translatedText) || oneLine(s.originalText);
    if (text === '') return;
    const start = since(s.arrivedAt, sessionStart);
    const next = i + 1 < list.length ? since(list[i + 1].arrivedAt, sessionStart) : Infinity;
    const end = Math.max(start + CUE_MIN_MS, Math.min(next, start + CUE_MAX_MS));
    cues.push(`${cues.length + 1}\n${srtTime(start)} --> ${srtTime(end)}\n${text}\n`);
  });
  return cues.join('\n');
}

// The file name of a download, e.g. "transcript-2026-03-04-0908.srt" (local time of the start).
export function transcriptFileName(sessionStart: number, ext: 'txt' | 'srt'): string {
  const d = new Date(sessionStart);
  const two = (n: number) => String(n).padStart(2, '0');
  return `transcript-${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}.${ext}`;
}
