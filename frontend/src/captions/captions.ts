// The caption page's rules: its address options, which caption messages belong to the page's
// language, the writing direction of a language, and the rotation of the shown lines.

import { parseJSONObject } from '../lib/http';

export const DEFAULT_LINES = 2;
export const MAX_LINES = 4;
export const DEFAULT_SIZE = 42;
const MIN_SIZE = 10;
const MAX_SIZE = 200;
// A line fades once this long has passed without new text.
export const FADE_AFTER_MS = 8000;

export type CaptionAlign = 'center' | 'start';

export interface CaptionOptions {
  lang: string; // '' when the address has none
  lines: number; // 1 to 4
  size: number; // font size in px
  align: CaptionAlign;
  background: string | null; // a CSS colour for the caption box; null: transparent
}

function intIn(raw: string | null, min: number, max: number, fallback: number): number {
  if (raw === null || !/^\s*\d+\s*$/.test(raw)) return fallback;
  const n = Number(raw);
  return n >= min && n <= max ? n : fallback;
}

// A colour for the caption box, or null for none. Hex colours may leave out the "#", which an
// address would otherwise have to write as %23.
export function captionBackground(raw: string | null, supports: (color: string) => boolean = cssColor): string | null {
  const v = (raw ?? '').trim();
  if (v === '' || v.toLowerCase() === 'transparent') return null;
  const color = /^[0-9a-f]{3,8}$/i.test(v) && [3, 4, 6, 8].includes(v.length) ? `#${v}` : v;
  return supports(color) ? color : null;
}

// A value the browser takes as a colour.
function cssColor(color: string): boolean {
  if (typeof document === 'undefined') return false;
  const probe = document.createElement('span').style;
  probe.color = color;
  return probe.color !== '';
}

// The text colour for a caption box of the colour `computed` (as getComputedStyle gives it:
// "rgb(r, g, b)" or "rgba(r, g, b, a)"): dark text on a light box, else white.
export function textOnBox(computed: string): 'light' | 'dark' {
  const m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:[\s,/]+([\d.]+%?))?\s*\)$/.exec(computed.trim());
  if (!m) return 'light';
  const alpha = m[4] === undefined ? 1 : m[4].endsWith('%') ? Number(m[4].slice(0, -1)) / 100 : Number(m[4]);
  const lin = (v: string) => {
    const c = Number(v) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const luminance = 0.2126 * lin(m[1]) + 0.7152 * lin(m[2]) + 0.0722 * lin(m[3]);
  // A faint box leaves the video to decide: keep the outlined white text.
  return alpha >= 0.5 && luminance > 0.4 ? 'dark' : 'light';
}

export function parseCaptionOptions(search: string, supports?: (color: string) => boolean): CaptionOptions {
  const q = new URLSearchParams(search);
  return {
    lang: (q.get('lang') ?? '').trim(),
    lines: intIn(q.get('lines'), 1, MAX_LINES, DEFAULT_LINES),
    size: intIn(q.get('size'), MIN_SIZE, MAX_SIZE, DEFAULT_SIZE),
    align: q.get('align')?.trim().toLowerCase() === 'start' ? 'start' : 'center',
    background: captionBackground(q.get('bg'), supports),
  };
}

function splitCode(code: string): [base: string, region: string] {
  const c = code.trim().toLowerCase().replace(/_/g, '-');
  const dash = c.indexOf('-');
  return dash < 0 ? [c, ''] : [c.slice(0, dash), c.slice(dash + 1)];
}

// True when a caption in `language` belongs on a page for `wanted`: the same code in any case,
// or the same language when one of the two names no region ("fr" and "fr-FR").
export function languageMatches(wanted: string, language: string): boolean {
  const [wb, wr] = splitCode(wanted);
  const [lb, lr] = splitCode(language);
  if (wb === '' || wb !== lb) return false;
  return wr === lr || wr === '' || lr === '';
}

// Languages written right to left (by their code without region).
const RTL = new Set(['ar', 'he', 'iw', 'fa', 'ur', 'yi', 'ps', 'sd', 'ug', 'dv', 'ckb']);

export function directionOfLanguage(code: string): 'rtl' | 'ltr' {
  return RTL.has(splitCode(code)[0]) ? 'rtl' : 'ltr';
}

// One caption message of the caption channel.
export interface CaptionMessage {
  language: string;
  text: string;
  segment: number;
}

export function parseCaptionMessage(text: string): CaptionMessage | null {
  const m = parseJSONObject(text);
  if (m === null || m.type !== 'caption' || typeof m.language !== 'string' || typeof m.text !== 'string') return null;
  return { language: m.language, text: m.text, segment: typeof m.segment === 'number' ? m.segment : 0 };
}

export interface CaptionLine {
  id: number;
  text: string;
  language: string;
}

export interface CaptionLinesState {
  lines: CaptionLine[]; // oldest first
  faded: boolean; // the lines are fading out: no new text for FADE_AFTER_MS
  nextId: number;
}

export const initialCaptionLines: CaptionLinesState = { lines: [], faded: false, nextId: 1 };

export type CaptionLinesAction = { type: 'add'; text: string; language: string; max: number } | { type: 'fade' };

// The newest line replaces the oldest once `max` lines are shown; after a fade the next text
// starts afresh.
export function captionLinesReducer(state: CaptionLinesState, action: CaptionLinesAction): CaptionLinesState {
  switch (action.type) {
    case 'add': {
      const text = action.text.trim();
      if (text === '') return state;
      const kept = state.faded ? [] : state.lines;
      const lines = [...kept, { id: state.nextId, text, language: action.language }].slice(-Math.max(1, action.max));
      return { lines, faded: false, nextId: state.nextId + 1 };
    }
    case 'fade':
      return state.lines.length === 0 || state.faded ? state : { ...state, faded: true };
  }
}
