// Stream mode: the session's title, description and thumbnail as the audience will see them.
import { memo, useId, useMemo, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import ui from '../../components/ui.module.css';
import { getTitleHistory } from '../titleHistory';
import s from './live.module.css';

export const TITLE_MAX = 100;
export const DESCRIPTION_MAX = 500;
const IMAGE_TYPES = ['image/png', 'image/jpeg'];

export interface TranslationOptionsProps {
  id?: string;
  title: string;
  description: string;
  onTitle: (v: string) => void;
  onDescription: (v: string) => void;
  thumbnailUrl: string | null; // preview of the picked file or the platform's image
  thumbnailLocked: boolean; // once the page has a platform session
  onThumbnail: (file: File | null) => void;
}

export const TranslationOptions = memo(function TranslationOptions(props: TranslationOptionsProps) {
  const { t } = useTranslation();
  const id = useId();
  const titles = useMemo(() => getTitleHistory().map((e) => e.title), []);
  return (
    <section id={props.id} className={s.card} aria-labelledby={`${id}-h`}>
      <h2 id={`${id}-h`} className={s.cardTitle}>
        {t('live.translationOptions')}
      </h2>
      <div className={s.field}>
        <label className={s.label} htmlFor={`${id}-title`}>
          {t('live.titleLabel')}
        </label>
        <input
          id={`${id}-title`}
          className={ui.input}
          maxLength={TITLE_MAX}
          list={`${id}-titles`}
          placeholder={t('live.titlePlaceholder')}
          value={props.title}
          onChange={(e) => props.onTitle(e.target.value.slice(0, TITLE_MAX))}
          aria-describedby={`${id}-title-count`}
        />
        <datalist id={`${id}-titles`}>
          {titles.map((v) => (
            <option key={v} value={v} />
          ))}
        </datalist>
        <span id={`${id}-title-count`} className={s.counterRow}>
          {t('live.charCount', { used: props.title.length, max: TITLE_MAX })}
        </span>
      </div>
      <div className={s.field}>
        <label className={s.label} htmlFor={`${id}-desc`}>
          {t('live.descriptionLabel')}
        </label>
        <textarea
          id={`${id}-desc`}
          className={s.textarea}
          maxLength={DESCRIPTION_MAX}
          placeholder={t('live.descriptionPlaceholder')}
          value={props.description}
          onChange={(e) => props.onDescription(e.target.value.slice(0, DESCRIPTION_MAX))}
          aria-describedby={`${id}-desc-count`}
        />
        <span id={`${id}-desc-count`} className={s.counterRow}>
          {t('live.charCount', { used: props.description.length, max: DESCRIPTION_MAX })}
        </span>
      </div>
      <ThumbnailPicker {...props} />
    </section>
  );
});

function ThumbnailPicker({ thumbnailUrl, thumbnailLocked, onThumbnail }: TranslationOptionsProps) {
  const { t } = useTranslation();
  const id = useId();
  const file = useRef<HTMLInputElement>(null);
  const picked = thumbnailUrl !== null;

  return (
    <div className={s.field} role="group" aria-labelledby={`${id}-l`}>
      <span id={`${id}-l`} className={s.label}>
        {t('live.thumbnail')}
      </span>
      <div className={s.thumbRow}>
        {thumbnailUrl && <img className={s.thumb} src={thumbnailUrl} alt={t('live.thumbnailAlt')} />}
        <input
          ref={file}
          id={`${id}-file`}
          type="file"
          accept={IMAGE_TYPES.join(',')}
          className={s.fileInput}
          tabIndex={-1}
          aria-hidden="true"
          disabled={thumbnailLocked}
          onChange={(e) => {
            const f = e.target.files?.[0] ?? null;
            e.target.value = '';
            if (f && IMAGE_TYPES.includes(f.type)) onThumbnail(f);
          }}
        />
        <button type="button" className={s.smallButton} disabled={thumbnailLocked} onClick={() => file.current?.click()}>
          {picked ? t('live.changeImage') : t('live.uploadImage')}
        </button>
        {picked && (
          <button type="button" className={s.smallButton} disabled={thumbnailLocked} onClick={() => onThumbnail(null)}>
            {t('live.removeImage')}
          </button>
        )}
      </div>
    </div>
  );
}
