// "Copy" and "Download" of the session's transcript, as plain text and as .srt subtitles.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import ui from '../components/ui.module.css';
import type { Segment } from './segments';
import { transcriptFileName, transcriptSrt, transcriptText } from './transcriptExport';
import styles from './TranscriptExportControls.module.css';

// Copies text with the Clipboard API, or, where that is missing or refused (an insecure origin,
// an embedded view without the permission), through a hidden text field. True when it worked.
export async function copyToClipboard(text: string, doc: Document = document): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // try the older way below
  }
  const field = doc.createElement('textarea');
  field.value = text;
  field.setAttribute('readonly', '');
  field.style.position = 'fixed';
  field.style.opacity = '0';
  const focused = doc.activeElement as HTMLElement | null;
  doc.body.appendChild(field);
  try {
    field.focus();
    field.select();
    return typeof doc.execCommand === 'function' && doc.execCommand('copy');
  } catch {
    return false;
  } finally {
    field.remove();
    focused?.focus?.();
  }
}

// Offers text as a file download.
export function downloadFile(text: string, fileName: string, type: string, doc: Document = document): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = doc.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  doc.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export interface TranscriptExportControlsProps {
  segments: readonly Segment[];
  sessionStart: number | null; // times count from here; the oldest segment's arrival when null
}

type Notice = 'copied' | 'copyFailed' | 'downloaded' | null;
export const NOTICE_MS = 2500;

export function TranscriptExportControls({ segments, sessionStart }: TranscriptExportControlsProps) {
  const { t } = useTranslation();
  const [notice, setNotice] = useState<Notice>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const empty = segments.length === 0;

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const show = (n: Notice) => {
    setNotice(n);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => setNotice(null), NOTICE_MS);
  };

  const start = () => sessionStart ?? Math.min(...segments.map((s) => s.arrivedAt));
  const build = (kind: 'txt' | 'srt') => (kind === 'txt' ? transcriptText(segments, start()) : transcriptSrt(segments, start()));

  const copy = async (kind: 'txt' | 'srt') => show((await copyToClipboard(build(kind))) ? 'copied' : 'copyFailed');
  const download = (kind: 'txt' | 'srt') => {
    downloadFile(build(kind), transcriptFileName(start(), kind), kind === 'txt' ? 'text/plain;charset=utf-8' : 'application/x-subrip;charset=utf-8');
    show('downloaded');
  };

  const buttons: [string, () => void][] = [
    ['liveOutput.export.copyText', () => void copy('txt')],
    ['liveOutput.export.downloadText', () => download('txt')],
    ['liveOutput.export.copySrt', () => void copy('srt')],
    ['liveOutput.export.downloadSrt', () => download('srt')],
  ];

  return (
    <div className={styles.controls}>
      <div role="group" aria-label={t('liveOutput.export.label')} className={styles.buttons}>
        {buttons.map(([key, act]) => (
          <button key={key} type="button" className={`${ui.secondary} ${styles.button}`} disabled={empty} onClick={act}>
            {t(key)}
          </button>
        ))}
      </div>
      <p role="status" className={notice === 'copyFailed' ? styles.failed : styles.notice}>
        {notice ? t(`liveOutput.export.${notice}`) : empty ? t('liveOutput.export.nothing') : ''}
      </p>
    </div>
  );
}
