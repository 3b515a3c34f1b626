import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { ReactElement } from 'react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../i18n';
import { ANNOUNCE_INTERVAL_MS, LiveOutput, liveOutputCodes, type LiveOutputProps } from './LiveOutput';
import { initialSegments, segmentsReducer, type Segment, type SegmentsAction } from './segments';
import { transcriptSrt, transcriptText } from './transcriptExport';

const OPENED = new Date(2026, 2, 4, 9, 0, 0).getTime();

afterEach(() => cleanup());

function props(over: Partial<LiveOutputProps> = {}): LiveOutputProps {
  return {
    segments: [],
    playing: false,
    mode: 'conversation',
    inputCode: 'en',
    outputCode: 'fr',
    openedAt: OPENED,
    sessionStart: null,
    ...over,
  };
}

const i18n = createI18n('en');
const wrap = (ui: ReactElement) => <I18nextProvider i18n={i18n}>{ui}</I18nextProvider>;
function show(over: Partial<LiveOutputProps> = {}) {
  const view = render(wrap(<LiveOutput {...props(over)} />));
  return { ...view, update: (next: Partial<LiveOutputProps>) => view.rerender(wrap(<LiveOutput {...props({ ...over, ...next })} />)) };
}

function session(actions: SegmentsAction[]) {
  return actions.reduce(segmentsReducer, initialSegments);
}

const rows = () => screen.queryAllByRole('listitem');
const exportButtons = () => within(screen.getByRole('group', { name: 'Export transcript' })).getAllByRole('button');

describe('LiveOutput', () => {
  it.each([
    ['en-US', 'fr-FR', 'conversation', 'EN', 'FR', 'CONVERSATION'],
    [null, null, 'stream', 'EN', 'OUT', 'STREAMING'],
    ['  ', 'de', 'stream', 'EN', 'DE', 'STREAMING'],
    ['cmn-CN', '', 'conversation', 'CMN', 'OUT', 'CONVERSATION'],
  ] as const)('header for %j → %j in %s mode', (inputCode, outputCode, mode, from, to, label) => {
    show({ inputCode, outputCode, mode });
    const card = screen.getByRole('region', { name: 'Live Output' });
    expect(card.textContent).toContain(`${from}→${to}`);
    expect(within(card).getByText(`From ${from} to ${to}`)).toBeTruthy();
    expect(within(card).getByText(label)).toBeTruthy();
    expect(liveOutputCodes(inputCode, outputCode)).toStrictEqual([from, to]);
  });

  it('idle without segments shows the invitation and nothing to export', () => {
    show();
    expect(screen.getByText('Start recording to see live translations here')).toBeTruthy();
    expect(screen.queryByText('Session started')).toBeNull();
    for (const b of exportButtons()) expect((b as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Nothing to export yet')).toBeTruthy();
  });

  it('playing without segments shows the opening line with the page opening time', () => {
    show({ playing: true });
    expect(screen.queryByText('Start recording to see live translations here')).toBeNull();
    expect(screen.getByText('Session started')).toBeTruthy();
    expect(screen.getByText('Translation pipeline active')).toBeTruthy();
    expect(screen.getByText('09:00:00')).toBeTruthy();
  });

  it('lists segments newest first: spinner until translated, then the text, the latency and the arrival time', () => {
    const t0 = new Date(2026, 2, 4, 9, 0, 5).getTime();
    const s = session([
      { type: 'transcript', content: 'Good morning', at: t0 },
      { type: 'translation', content: 'Bonjour', at: t0 + 640 },
      { type: 'transcript', content: 'Welcome', at: t0 + 3000 },
    ]);
    show({ segments: s.segments, playing: false }); // segments keep the list after stopping
    const [newest, older] = rows();
    expect(within(newest).getByText('Translating…')).toBeTruthy();
    expect(within(newest).getByText('Welcome')).toBeTruthy();
    expect(within(newest).queryByText(/ms$/)).toBeNull();
    expect(within(older).getByText('Bonjour')).toBeTruthy();
    expect(within(older).getByText('Good morning')).toBeTruthy();
    expect(within(older).getByText('640 ms')).toBeTruthy();
    expect(within(older).queryByText('Translating…')).toBeNull();
    expect(within(older).getByText('09:00:05', { selector: 'time' })).toBeTruthy();
    expect(newest.getAttribute('aria-posinset')).toBe('1');
    expect(newest.getAttribute('aria-setsize')).toBe('2');
    for (const b of exportButtons()) expect((b as HTMLButtonElement).disabled).toBe(false);
  });

  it('2,000 segments keep the page small, the counter counts them all, and scrolling shows the far end', () => {
    const actions: SegmentsAction[] = [];
    for (let i = 1; i <= 2000; i++) {
      actions.push({ type: 'transcript', content: `line ${i}`, at: OPENED + i * 1000 });
      actions.push({ type: 'translation', content: `ligne ${i}`, at: OPENED + i * 1000 + 300 });
    }
    const s = session(actions);
    expect(s.translatedCount).toBe(2000);
    show({ segments: s.segments, playing: true });
    expect(rows().length).toBeLessThan(40);
    expect(rows()[0].textContent).toContain('ligne 2000');
    expect(rows()[0].getAttribute('aria-setsize')).toBe('2000');

    const scroller = screen.getByRole('region', { name: 'Live translations, newest first' });
    Object.defineProperty(scroller, 'scrollTop', { configurable: true, value: 1e9 });
    fireEvent.scroll(scroller);
    expect(rows().length).toBeLessThan(40);
    const last = rows()[rows().length - 1];
    expect(last.textContent).toContain('ligne 1');
    expect(last.getAttribute('aria-posinset')).toBe('2000');
  });

  describe('announcements', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());
    const live = () => document.querySelector('[aria-live="polite"]')!.textContent;

    it('announces a translation that arrives, not what was there before, and a burst once with its newest text', () => {
      let s = session([
        { type: 'transcript', content: 'old', at: OPENED },
        { type: 'translation', content: 'ancien', at: OPENED + 1 },
      ]);
      const view = show({ segments: s.segments, playing: true });
      expect(live()).toBe('');
      const step = (a: SegmentsAction) => {
        s = segmentsReducer(s, a);
        view.update({ segments: s.segments });
      };
      step({ type: 'transcript', content: 'one', at: OPENED + 10 });
      expect(live()).toBe(''); // a transcript alone is not announced
      step({ type: 'translation', content: 'un', at: OPENED + 20 });
      expect(live()).toBe('Translation: un');
      step({ type: 'transcript', content: 'two', at: OPENED + 30 });
      step({ type: 'translation', content: 'deux', at: OPENED + 40 });
      step({ type: 'transcript', content: 'three', at: OPENED + 50 });
      step({ type: 'translation', content: 'trois', at: OPENED + 60 });
      expect(live()).toBe('Translation: un');
      act(() => void vi.advanceTimersByTime(ANNOUNCE_INTERVAL_MS));
      expect(live()).toBe('Translation: trois');
    });
  });

  describe('transcript export', () => {
    const t0 = OPENED + 2000;
    const s = session([
      { type: 'transcript', content: 'Hello', at: t0 },
      { type: 'translation', content: 'Bonjour', at: t0 + 400 },
      { type: 'transcript', content: 'Bye', at: t0 + 9000 },
    ]);
    const segments: readonly Segment[] = s.segments;

    it.each([
      ['Copy text', () => transcriptText(segments, OPENED)],
      ['Copy .srt', () => transcriptSrt(segments, OPENED)],
    ])('%s puts the transcript on the clipboard, timed from the session start', async (name, want) => {
      const writeText = vi.fn(async () => {});
      Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
      show({ segments, sessionStart: OPENED });
      fireEvent.click(screen.getByRole('button', { name }));
      expect(await screen.findByText('Transcript copied')).toBeTruthy();
      expect(writeText).toHaveBeenCalledWith(want());
      Reflect.deleteProperty(navigator, 'clipboard');
    });

    it.each([
      ['a refused Clipboard API', true, true, 'Transcript copied'],
      ['no Clipboard API', false, true, 'Transcript copied'],
      ['neither way working', true, false, 'Could not copy the transcript'],
    ])('with %s the copy falls back to a text field', async (_name, hasApi, execWorks, notice) => {
      if (hasApi) {
        const writeText = vi.fn(async () => Promise.reject(new DOMException('denied', 'NotAllowedError')));
        Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
      }
      let copied: string | null = null;
      document.execCommand = vi.fn(() => {
        copied = (document.activeElement as HTMLTextAreaElement | null)?.value ?? null;
        return execWorks;
      });
      show({ segments, sessionStart: OPENED });
      fireEvent.click(screen.getByRole('button', { name: 'Copy text' }));
      expect(await screen.findByText(notice)).toBeTruthy();
      expect(document.execCommand).toHaveBeenCalledWith('copy');
      expect(copied).toBe(transcriptText(segments, OPENED));
      expect(document.querySelector('textarea')).toBeNull();
      Reflect.deleteProperty(navigator, 'clipboard');
      Reflect.deleteProperty(document, 'execCommand');
    });

    it.each([
      ['Download text', /\.txt$/, () => transcriptText(segments, OPENED)],
      ['Download .srt', /\.srt$/, () => transcriptSrt(segments, OPENED)],
    ])('%s offers the file', async (name, fileName, want) => {
      const blobs: Blob[] = [];
      const createObjectURL = vi.fn((b: Blob) => {
        blobs.push(b);
        return 'blob:transcript';
      });
      const revokeObjectURL = vi.fn();
      vi.stubGlobal('URL', Object.assign(URL, { createObjectURL, revokeObjectURL }));
      const clicked: HTMLAnchorElement[] = [];
      const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
        clicked.push(this);
      });
      show({ segments, sessionStart: OPENED });
      fireEvent.click(screen.getByRole('button', { name }));
      expect(click).toHaveBeenCalledTimes(1);
      expect(clicked[0].download).toMatch(fileName);
      expect(clicked[0].href).toBe('blob:transcript');
      expect(await blobs[0].text()).toBe(want());
      expect(screen.getByText('Transcript downloaded')).toBeTruthy();
      await vi.waitFor(() => expect(revokeObjectURL).toHaveBeenCalledWith('blob:transcript'));
    });

    it('without a session start the times count from the oldest segment', async () => {
      const writeText = vi.fn(async () => {});
      Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
      show({ segments, sessionStart: null });
      fireEvent.click(screen.getByRole('button', { name: 'Copy .srt' }));
      await screen.findByText('Transcript copied');
      expect(writeText).toHaveBeenCalledWith(transcriptSrt(segments, t0));
      Reflect.deleteProperty(navigator, 'clipboard');
    });
  });
});
