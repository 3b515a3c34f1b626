// /captions: one language's live captions for a browser source drawn over a stream's video (OBS).
// No sign-in and no frame; a transparent page with white, outlined text. It never shows an
// error over the video: a dropped channel is reopened every second, and the help for a missing
// `lang` appears only in an ordinary browser window.
import { useCallback, useEffect, useMemo, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation } from 'react-router';
import { captionChannelUrl } from '../lib/config';
import { useEventChannel } from '../live/useEventChannel';
import {
  DEFAULT_LINES,
  DEFAULT_SIZE,
  MAX_LINES,
  directionOfLanguage,
  languageMatches,
  parseCaptionMessage,
  parseCaptionOptions,
  textOnBox,
  type CaptionMessage,
} from './captions';
import { useCaptionLines } from './useCaptionLines';
import s from './CaptionsPage.module.css';

// OBS's browser source (and the tools built on it) gives its pages this object.
function inBrowserSource(): boolean {
  return typeof (window as unknown as { obsstudio?: unknown }).obsstudio !== 'undefined';
}

// The page draws over video: nothing of the interface's own background may show.
function useTransparentPage() {
  useEffect(() => {
    const els = [document.documentElement, document.body];
    const before = els.map((el) => el.style.background);
    for (const el of els) el.style.background = 'transparent';
    return () => els.forEach((el, i) => (el.style.background = before[i]));
  }, []);
}

// Dark or white text for a caption box of `color` (null: no box).
function useBoxTone(color: string | null): 'light' | 'dark' {
  const [tone, setTone] = useState<'light' | 'dark'>('light');
  useEffect(() => {
    if (color === null) return setTone('light');
    const probe = document.createElement('span');
    probe.style.background = color;
    document.body.append(probe);
    setTone(textOnBox(getComputedStyle(probe).backgroundColor));
    probe.remove();
  }, [color]);
  return tone;
}

export default function CaptionsPage() {
  const { t } = useTranslation();
  const { search } = useLocation();
  const opts = useMemo(() => parseCaptionOptions(search), [search]);
  useTransparentPage();
  const { state, add } = useCaptionLines(opts.lines);
  const tone = useBoxTone(opts.background);
  const onMessage = useCallback(
    (m: CaptionMessage) => {
      if (languageMatches(opts.lang, m.language)) add(m.text, m.language);
    },
    [opts.lang, add],
  );
  const url = useMemo(() => captionChannelUrl(), []);
  useEventChannel<CaptionMessage>({ active: opts.lang !== '', url, parse: parseCaptionMessage, onMessage });

  if (opts.lang === '') {
    if (inBrowserSource()) return <main className={s.page} />;
    const example = `${window.location.origin}/captions?lang=fr-FR`;
    return (
      <main className={s.help}>
        <h1 className={s.helpTitle}>{t('captions.title')}</h1>
        <p>{t('captions.needLanguage')}</p>
        <p>
          <code className={s.address} dir="ltr">
            {example}
          </code>
        </p>
        <p>{t('captions.options', { lines: MAX_LINES, defaultLines: DEFAULT_LINES, size: DEFAULT_SIZE })}</p>
        <p>{t('captions.obs')}</p>
      </main>
    );
  }

  const dir = directionOfLanguage(opts.lang);
  const style = { '--caption-size': `${opts.size}px` } as CSSProperties;
  return (
    <main className={s.page} style={style}>
      <h1 className={s.srOnly}>{t('captions.title')}</h1>
      <div
        className={s.captions}
        data-align={opts.align}
        dir={dir}
        lang={opts.lang}
        role="log"
        aria-label={t('captions.title')}
      >
        {state.lines.length > 0 && (
          <div
            className={s.box}
            data-faded={state.faded ? 'true' : 'false'}
            style={opts.background ? { background: opts.background } : undefined}
            data-boxed={opts.background ? 'true' : 'false'}
            data-tone={tone}
          >
            {state.lines.map((l) => (
              <p key={l.id} className={s.line} lang={l.language} dir={directionOfLanguage(l.language)}>
                {l.text}
              </p>
            ))}
          </div>
        )}
      </div>
    </main>
  );
}
