// "Copy link": the session's public watch address onto the clipboard, then a check and "Copied"
// for two seconds.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { watchUrl } from '../lib/config';
import { copyText } from './clipboard';
import type { ScheduleRow } from './items';
import styles from './schedule.module.css';

export const COPIED_MS = 2000;

export function CopyLinkButton({ row }: { row: ScheduleRow }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  async function copy() {
    if (!(await copyText(watchUrl(row.id, row.languages)))) return;
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  }

  const title = row.title || t('common.untitled');
  return (
    <button
      type="button"
      className={`${styles.linkButton} ${copied ? styles.copied : ''}`}
      aria-label={copied ? `${t('common.copied')}: ${title}` : t('schedule.copyLinkFor', { title })}
      onClick={() => void copy()}
    >
      {copied ? <CheckIcon /> : <LinkIcon />}
      <span aria-live="polite">{copied ? t('common.copied') : t('schedule.copyLink')}</span>
    </button>
  );
}

function LinkIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" aria-hidden="true" focusable="false" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round">
      <path d="M10 14a4.5 4.5 0 0 0 6.4 0l3.2-3.2a4.5 4.5 0 0 0-6.4-6.4L12 5.6" />
      <path d="M14 10a4.5 4.5 0 0 0-6.4 0l-3.2 3.2a4.5 4.5 0 0 0 6.4 6.4l1.2-1.2" />
    </svg>
  );
}

export function CheckIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" aria-hidden="true" focusable="false" fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" strokeLinejoin="round">
      <path d="M5 12.5l4.5 4.5L19 7.5" />
    </svg>
  );
}
