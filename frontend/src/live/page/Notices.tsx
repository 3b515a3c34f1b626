// The page's notices: the server being away, the pipeline's latest error, a stopped capture and
// the short "joined" message.
import { useTranslation } from 'react-i18next';
import type { ErrorBannerState } from '../errorBanner';
import s from './live.module.css';

export function ServerDownNotice() {
  const { t } = useTranslation();
  return (
    <div className={s.notice} role="alert">
      <div className={s.noticeBody}>
        <strong>{t('live.serverDown')}</strong>
        <span>{t('live.serverDownHint')}</span>
      </div>
    </div>
  );
}

export function PipelineErrorBanner({ banner, onDismiss }: { banner: ErrorBannerState; onDismiss: () => void }) {
  const { t } = useTranslation();
  return (
    <div className={s.notice} role="alert">
      <div className={s.noticeBody}>
        <span>
          {banner.message}
          {banner.count > 1 && <span className={s.badge}>{t('live.errorCount', { count: banner.count })}</span>}
        </span>
      </div>
      <button type="button" className={s.iconButton} aria-label={t('live.dismissError')} onClick={onDismiss}>
        <span aria-hidden="true">×</span>
      </button>
    </div>
  );
}

export function CaptureStoppedNotice({ reason, onEnd }: { reason: string; onEnd: () => void }) {
  const { t } = useTranslation();
  return (
    <div className={s.captureStopped} role="alert">
      <strong>{t('live.captureStopped')}</strong>
      <span>{t('live.captureStoppedBody', { reason })}</span>
      <div>
        <button type="button" className={s.danger} onClick={onEnd}>
          {t('live.endSession')}
        </button>
      </div>
    </div>
  );
}

export function Toast({ text }: { text: string }) {
  return (
    <div className={s.toast} role="status">
      {text}
    </div>
  );
}

