// The "Live Output" card: header, opening line, segments newest first (windowed for long
// sessions), transcript export.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import ui from '../components/ui.module.css';
import type { LiveMode } from '../lib/storage';
import { formatClock } from './format';
import type { Segment } from './segments';
import { TranscriptExportControls } from './TranscriptExportControls';
import { rowWindow } from './windowing';
import styles from './LiveOutput.module.css';

export interface LiveOutputProps {
  segments: readonly Segment[];
  playing: boolean;
  mode: LiveMode;
  inputCode: string | null; // shown in capitals without its region, "EN" when missing
  outputCode: string | null; // shown in capitals without its region, "OUT" when missing
  openedAt: number; // the page's opening time (epoch ms), on the "Session started" line
  sessionStart: number | null; // first start (epoch ms), for the export's times
}

// Rows are rendered only around the visible part of the list.
export const ROW_ESTIMATE_PX = 96;
export const OVERSCAN_PX = 480;
const FALLBACK_VIEWPORT_PX = 560; // before the list has been laid out
// New translations are announced to screen readers at most this often (the newest one wins).
export const ANNOUNCE_INTERVAL_MS = 1500;

// The two codes of the header, in capitals without the region ("en-US" → "EN"); "EN" and "OUT"
// stand in for a missing one. The summary's language pair joins the same two with "-".
export function liveOutputCodes(inputCode: string | null, outputCode: string | null): [string, string] {
  const code = (c: string | null, fallback: string) => {
    const base = c?.trim().split('-')[0] ?? '';
    return base === '' ? fallback : base.toUpperCase();
  };
  return [code(inputCode, 'EN'), code(outputCode, 'OUT')];
}
// A two-letter language for the `lang` attribute, when the code starts with one.
const langOf = (c: string | null) => {
  const base = c?.split('-')[0].toLowerCase() ?? '';
  return /^[a-z]{2}$/.test(base) ? base : undefined;
};

export function LiveOutput(props: LiveOutputProps) {
  const { segments, playing, mode, openedAt, sessionStart } = props;
  const { t } = useTranslation();
  const [from, to] = liveOutputCodes(props.inputCode, props.outputCode);
  const showList = playing || segments.length > 0;
  const announcement = useAnnouncement(segments);

  return (
    <section className={styles.card} aria-labelledby="live-output-title">
      <header className={styles.header}>
        <h2 id="live-output-title" className={styles.title}>
          {t('liveOutput.title')}
        </h2>
        <p className={styles.pair}>
          <span aria-hidden="true" className={styles.codes}>
            <span>{from}</span>
            <span className={styles.arrow}>→</span>
            <span>{to}</span>
          </span>
          <span className={ui.srOnly}>{t('liveOutput.pair', { from, to })}</span>
          <span className={styles.mode}>{mode === 'stream' ? t('liveOutput.streaming') : t('liveOutput.conversation')}</span>
        </p>
      </header>

      {showList ? (
        <>
          <p className={styles.opening}>
            <span className={styles.dot} aria-hidden="true" />
            <span className={styles.openingText}>
              <strong>{t('liveOutput.sessionStarted')}</strong> <span>{t('liveOutput.pipelineActive')}</span>
            </span>
            <time className={styles.time} dateTime={new Date(openedAt).toISOString()}>
              {formatClock(openedAt)}
            </time>
          </p>
          {segments.length > 0 && <SegmentList segments={segments} inputLang={langOf(props.inputCode)} outputLang={langOf(props.outputCode)} />}
        </>
      ) : (
        <p className={styles.empty}>{t('liveOutput.empty')}</p>
      )}

      <footer className={styles.footer}>
        <TranscriptExportControls segments={segments} sessionStart={sessionStart} />
      </footer>
      <div aria-live="polite" aria-atomic="true" className={ui.srOnly}>
        {announcement}
      </div>
    </section>
  );
}

// The newest arrived translation, for a polite live region: only a translation that arrives while
// the list is shown is announced, and a burst gives one announcement of its newest text.
function useAnnouncement(segments: readonly Segment[]): string {
  const { t } = useTranslation();
  const newest = segments[0];
  const key = newest && !newest.isTranslating ? `${newest.id}\u0000${newest.translatedText}` : null;
  const seen = useRef(key); // what was already there when the list appeared is not news
  const lastAt = useRef(-Infinity);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [text, setText] = useState('');

  useEffect(() => {
    if (key === null || key === seen.current || newest === undefined) return;
    seen.current = key;
    const say = t('liveOutput.announce', { text: newest.translatedText });
    if (timer.current !== null) clearTimeout(timer.current);
    const wait = lastAt.current + ANNOUNCE_INTERVAL_MS - Date.now();
    const speak = () => {
      timer.current = null;
      lastAt.current = Date.now();
      setText(say);
    };
    if (wait <= 0) speak();
    else timer.current = setTimeout(speak, wait);
  }, [key, newest, t]);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  return text;
}

interface SegmentListProps {
  segments: readonly Segment[];
  inputLang: string | undefined;
  outputLang: string | undefined;
}

// A scrolling list that keeps only the rows near the view in the page; the others are stood in for
// by two spacers of their (measured or estimated) height.
function SegmentList({ segments, inputLang, outputLang }: SegmentListProps) {
  const { t } = useTranslation();
  const scroller = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<string, number>());
  const [view, setView] = useState({ top: 0, height: 0 });
  const [, setMeasured] = useState(0);
  const observer = useRef<ResizeObserver | null>(null);
  const pendingFrame = useRef<number | null>(null);

  const readView = useCallback(() => {
    const el = scroller.current;
    if (el) setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight }));
  }, []);

  // One observer for the scroller's size and every shown row's height; made on first use, since
  // the rows attach before the list's own effects run.
  const getObserver = useCallback((): ResizeObserver | null => {
    if (observer.current === null && typeof ResizeObserver !== 'undefined') {
      observer.current = new ResizeObserver((entries) => {
        let changed = false;
        for (const e of entries) {
          const el = e.target as HTMLElement;
          if (el === scroller.current) {
            changed = true;
            continue;
          }
          const id = el.dataset.id;
          const h = el.getBoundingClientRect().height;
          if (id && h > 0 && heights.current.get(id) !== h) {
            heights.current.set(id, h);
            changed = true;
          }
        }
        if (changed && pendingFrame.current === null) {
          pendingFrame.current = requestAnimationFrame(() => {
            pendingFrame.current = null;
            readView();
            setMeasured((n) => n + 1);
          });
        }
      });
    }
    return observer.current;
  }, [readView]);

  useLayoutEffect(() => {
    readView();
    const ro = getObserver();
    const el = scroller.current;
    if (ro && el) {
      ro.observe(el);
      el.querySelectorAll('li[data-id]').forEach((row) => ro.observe(row));
    }
    return () => {
      ro?.disconnect();
      observer.current = null;
      if (pendingFrame.current !== null) cancelAnimationFrame(pendingFrame.current);
      pendingFrame.current = null;
    };
  }, [readView, getObserver]);

  // Forget the heights of segments that are gone (after a reset).
  useEffect(() => {
    if (heights.current.size > segments.length * 2 + 64) {
      const keep = new Set(segments.map((s) => s.id));
      for (const id of heights.current.keys()) if (!keep.has(id)) heights.current.delete(id);
    }
  }, [segments]);

  const measure = useCallback(
    (el: HTMLLIElement | null) => {
      if (!el) return;
      getObserver()?.observe(el);
      return () => observer.current?.unobserve(el);
    },
    [getObserver],
  );

  const known = segments.map((s) => heights.current.get(s.id));
  const w = rowWindow(known, ROW_ESTIMATE_PX, view.top, view.height || FALLBACK_VIEWPORT_PX, OVERSCAN_PX);
  const count = segments.length;

  // Each row's place in the whole list, for assistive technology. Written here rather than
  // rendered by the rows, so a new segment at the top does not re-render every row below it.
  const list = useRef<HTMLOListElement>(null);
  useLayoutEffect(() => {
    const rows = list.current?.children ?? [];
    for (let i = 0; i < rows.length; i++) {
      rows[i].setAttribute('aria-posinset', String(w.start + i + 1));
      rows[i].setAttribute('aria-setsize', String(count));
    }
  });

  return (
    <div ref={scroller} className={styles.scroller} onScroll={readView} tabIndex={0} role="region" aria-label={t('liveOutput.segments')}>
      <div style={{ height: w.before }} aria-hidden="true" />
      <ol ref={list} className={styles.list}>
        {segments.slice(w.start, w.end).map((s) => (
          <SegmentRow key={s.id} segment={s} measure={measure} inputLang={inputLang} outputLang={outputLang} />
        ))}
      </ol>
      <div style={{ height: w.after }} aria-hidden="true" />
    </div>
  );
}

interface SegmentRowProps {
  segment: Segment;
  measure: (el: HTMLLIElement | null) => (() => void) | undefined;
  inputLang: string | undefined;
  outputLang: string | undefined;
}

const SegmentRow = memo(function SegmentRow({ segment: s, measure, inputLang, outputLang }: SegmentRowProps) {
  const { t } = useTranslation();
  return (
    <li ref={measure} data-id={s.id} className={styles.row}>
      {s.isTranslating ? (
        <p className={styles.pending}>
          <span className={styles.spinner} aria-hidden="true" />
          <span>{t('liveOutput.translating')}</span>
        </p>
      ) : (
        <p className={styles.translated}>
          <svg className={styles.check} viewBox="0 0 16 16" width="16" height="16" aria-hidden="true" focusable="false">
            <path d="M3 8.5l3 3 7-7" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
          </svg>
          <span className={ui.srOnly}>{t('liveOutput.translated')}: </span>
          <span lang={outputLang} dir="auto">
            {s.translatedText}
          </span>
        </p>
      )}
      <p className={styles.original}>
        <span lang={inputLang} dir="auto">
          {s.originalText}
        </span>
        {s.latencyMs !== null && (
          <>
            <span aria-hidden="true"> · </span>
            <span className={styles.latency}>{t('liveOutput.latency', { ms: s.latencyMs })}</span>
          </>
        )}
      </p>
      <p className={styles.time}>
        <span className={ui.srOnly}>{t('liveOutput.arrivedAt', { time: formatClock(s.arrivedAt) })}</span>
        <time aria-hidden="true" dateTime={new Date(s.arrivedAt).toISOString()}>
          {formatClock(s.arrivedAt)}
        </time>
      </p>
    </li>
  );
});
