import { describe, expect, it } from 'vitest';
import {
  captionLinesReducer,
  directionOfLanguage,
  initialCaptionLines,
  languageMatches,
  parseCaptionMessage,
  parseCaptionOptions,
  textOnBox,
  type CaptionLinesState,
} from './captions';

describe('languageMatches', () => {
  it.each([
    ['fr-FR', 'fr-FR', true],
    ['fr-fr', 'FR-fr', true],
    ['fr', 'fr-FR', true],
    ['FR', 'fr-CA', true],
    ['fr-FR', 'fr', true],
    ['fr_FR', 'fr-FR', true],
    ['fr-FR', 'fr-CA', false],
    ['fr-FR', 'de-DE', false],
    ['fr', 'frr', false],
    ['de', 'fr-DE', false],
    ['', 'fr-FR', false],
    ['fr', '', false],
  ])('page %j, caption %j: %s', (page, caption, want) => {
    expect(languageMatches(page, caption)).toBe(want);
  });
});

describe('directionOfLanguage', () => {
  it.each([
    ['ar', 'rtl'],
    ['ar-XA', 'rtl'],
    ['AR-eg', 'rtl'],
    ['he-IL', 'rtl'],
    ['iw', 'rtl'],
    ['fa-IR', 'rtl'],
    ['ur-PK', 'rtl'],
    ['en-US', 'ltr'],
    ['fr', 'ltr'],
    ['arn', 'ltr'],
    ['', 'ltr'],
  ])('%j is %s', (code, dir) => {
    expect(directionOfLanguage(code)).toBe(dir);
  });
});

describe('parseCaptionOptions', () => {
  const supports = (c: string) => ['#000', '#1a1a1acc', 'black', 'rgb(0 0 0 / 60%)'].includes(c);
  it.each([
    ['defaults', '', { lang: '', lines: 2, size: 42, align: 'center', background: null }],
    ['all set', '?lang=fr-FR&lines=4&size=64&align=start&bg=black', { lang: 'fr-FR', lines: 4, size: 64, align: 'start', background: 'black' }],
    ['lines out of range', '?lang=fr&lines=5', { lines: 2 }],
    ['lines zero', '?lang=fr&lines=0', { lines: 2 }],
    ['lines not a number', '?lang=fr&lines=two', { lines: 2 }],
    ['one line', '?lang=fr&lines=1', { lines: 1 }],
    ['size not a number', '?lang=fr&size=big', { size: 42 }],
    ['size with unit', '?lang=fr&size=30px', { size: 42 }],
    ['align any case', '?lang=fr&align=START', { align: 'start' }],
    ['align unknown', '?lang=fr&align=left', { align: 'center' }],
    ['bg transparent', '?lang=fr&bg=transparent', { background: null }],
    ['bg hex without #', '?lang=fr&bg=000', { background: '#000' }],
    ['bg hex with alpha', '?lang=fr&bg=1a1a1acc', { background: '#1a1a1acc' }],
    ['bg escaped #', '?lang=fr&bg=%23000', { background: '#000' }],
    ['bg css function', '?lang=fr&bg=rgb(0%200%200%20%2F%2060%25)', { background: 'rgb(0 0 0 / 60%)' }],
    ['bg not a colour', '?lang=fr&bg=url(x)', { background: null }],
    ['lang trimmed', '?lang=%20de-DE%20', { lang: 'de-DE' }],
  ])('%s', (_name, search, want) => {
    expect(parseCaptionOptions(search, supports)).toMatchObject(want);
  });
});

describe('textOnBox', () => {
  it.each([
    ['black', 'rgb(0, 0, 0)', 'light'],
    ['dark grey, half transparent', 'rgba(26, 26, 26, 0.63)', 'light'],
    ['white', 'rgb(255, 255, 255)', 'dark'],
    ['yellow', 'rgb(255, 221, 0)', 'dark'],
    ['white but faint', 'rgba(255, 255, 255, 0.3)', 'light'],
    ['white, alpha as percent', 'rgb(255 255 255 / 80%)', 'dark'],
    ['blue', 'rgb(0, 0, 200)', 'light'],
    ['unreadable', 'transparent', 'light'],
  ])('%s', (_name, computed, want) => {
    expect(textOnBox(computed)).toBe(want);
  });
});

describe('parseCaptionMessage', () => {
  it.each([
    ['a caption', '{"type":"caption","language":"fr-FR","text":"bonjour","segment":3}', { language: 'fr-FR', text: 'bonjour', segment: 3 }],
    ['no segment', '{"type":"caption","language":"fr","text":"x"}', { language: 'fr', text: 'x', segment: 0 }],
    ['keepalive', '{"type":"ping","content":"keepalive"}', null],
    ['an event', '{"type":"translation","content":"bonjour"}', null],
    ['text not a string', '{"type":"caption","language":"fr","text":1}', null],
    ['not JSON', 'caption', null],
    ['JSON null', 'null', null],
  ])('%s', (_name, text, want) => {
    expect(parseCaptionMessage(text)).toEqual(want);
  });
});

describe('captionLinesReducer', () => {
  const add = (s: CaptionLinesState, text: string, max = 2) => captionLinesReducer(s, { type: 'add', text, language: 'fr', max });
  const texts = (s: CaptionLinesState) => s.lines.map((l) => l.text);

  it('keeps at most `max` lines, the newest replacing the oldest', () => {
    let s = add(initialCaptionLines, 'one');
    s = add(s, 'two');
    expect(texts(s)).toEqual(['one', 'two']);
    s = add(s, 'three');
    expect(texts(s)).toEqual(['two', 'three']);
    expect(texts(add(s, 'four', 1))).toEqual(['four']);
    expect(texts(add(add(add(s, 'a', 4), 'b', 4), 'c', 4))).toEqual(['three', 'a', 'b', 'c']);
    // every line keeps its own key
    expect(new Set(add(s, 'x').lines.map((l) => l.id)).size).toBe(2);
  });

  it('ignores empty text', () => {
    const s = add(initialCaptionLines, 'one');
    expect(add(s, '  ')).toBe(s);
  });

  it('a fade hides the lines; the next text starts afresh', () => {
    let s = add(add(initialCaptionLines, 'one'), 'two');
    s = captionLinesReducer(s, { type: 'fade' });
    expect(s.faded).toBe(true);
    expect(texts(s)).toEqual(['one', 'two']); // still there while they fade out
    s = add(s, 'three');
    expect(s.faded).toBe(false);
    expect(texts(s)).toEqual(['three']);
    expect(captionLinesReducer(initialCaptionLines, { type: 'fade' })).toBe(initialCaptionLines);
  });
});
