// Channel set-up: what viewers see on the channel's page of the live platform. Everything stays
// in this installation's local store; nothing is sent to the platform.
import { useEffect, useId, useRef, useState, type ChangeEvent } from 'react';
import { useTranslation } from 'react-i18next';
import ui from '../components/ui.module.css';
import { initialsOf } from '../lib/names';
import { loadLanguages, type Language } from '../live/devices';
import { CHANNEL_NAME_MAX, channelChanged, readAsDataUrl, readChannelSetup, writeChannelSetup, type ChannelSetup } from './channelSetup';
import styles from './ChannelPage.module.css';

const SAVED_NOTE_MS = 2000;

export default function ChannelPage() {
  const { t } = useTranslation();
  const uid = useId();
  const [saved, setSaved] = useState<ChannelSetup>(readChannelSetup);
  const [form, setForm] = useState<ChannelSetup>(saved);
  const [languages, setLanguages] = useState<Language[] | null>(null);
  const [saving, setSaving] = useState(false);
  const [savedNote, setSavedNote] = useState(false);
  const noteTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    let alive = true;
    void loadLanguages().then((l) => alive && setLanguages(l.items));
    return () => {
      alive = false;
      clearTimeout(noteTimer.current);
    };
  }, []);

  const changed = channelChanged(saved, form);
  const set = <K extends keyof ChannelSetup>(key: K, value: ChannelSetup[K]) => setForm((f) => ({ ...f, [key]: value }));

  function toggleLanguage(code: string) {
    setForm((f) => ({
      ...f,
      defaultLanguages: f.defaultLanguages.includes(code) ? f.defaultLanguages.filter((c) => c !== code) : [...f.defaultLanguages, code],
    }));
  }

  async function pickImage(key: 'bannerImage' | 'avatarImage', e: ChangeEvent<HTMLInputElement>) {
    const file = e.target.files?.[0];
    e.target.value = '';
    if (!file) return;
    try {
      set(key, await readAsDataUrl(file));
    } catch {
      // an unreadable file leaves the picture as it was
    }
  }

  function save() {
    setSaving(true);
    const now = writeChannelSetup(form);
    setSaved(now);
    setForm(now);
    setSaving(false);
    setSavedNote(true);
    clearTimeout(noteTimer.current);
    noteTimer.current = setTimeout(() => setSavedNote(false), SAVED_NOTE_MS);
  }

  const name = form.name.trim();
  const handle = form.handle.trim();
  const nameLength = Array.from(form.name).length;

  return (
    <div className={styles.page}>
      <header>
        <h1 className={ui.title}>{t('sidebar.channel')}</h1>
        <p className={ui.subtitle}>{t('channel.subtitle')}</p>
      </header>

      <div className={styles.layout}>
        <form
          className={styles.card}
          onSubmit={(e) => {
            e.preventDefault();
            if (changed && !saving) save();
          }}
        >
          <div className={styles.banner}>
            {form.bannerImage ? (
              <img className={styles.bannerImage} src={form.bannerImage} alt="" />
            ) : (
              <span className={styles.noBanner}>{t('channel.noBanner')}</span>
            )}
            <label className={styles.pick}>
              <input className={ui.srOnly} type="file" accept="image/*" onChange={(e) => void pickImage('bannerImage', e)} />
              {t('channel.changeBanner')}
            </label>
          </div>

          <div className={styles.avatarRow}>
            <span className={styles.avatar} aria-hidden="true">
              {form.avatarImage ? <img src={form.avatarImage} alt="" /> : initialsOf(name) || '?'}
            </span>
            <label className={styles.pickPlain}>
              <input className={ui.srOnly} type="file" accept="image/*" onChange={(e) => void pickImage('avatarImage', e)} />
              {t('channel.changePhoto')}
            </label>
          </div>

          <div className={ui.field}>
            <div className={styles.labelRow}>
              <label className={ui.label} htmlFor={`${uid}-name`}>
                {t('channel.name')}
              </label>
              <span className={styles.counter} id={`${uid}-count`} aria-live="polite">
                {nameLength}/{CHANNEL_NAME_MAX}
              </span>
            </div>
            <input
              id={`${uid}-name`}
              className={ui.input}
              maxLength={CHANNEL_NAME_MAX}
              placeholder={t('channel.namePlaceholder')}
              aria-describedby={`${uid}-count`}
              value={form.name}
              onChange={(e) => set('name', e.target.value)}
            />
          </div>

          <div className={ui.field}>
            <label className={ui.label} htmlFor={`${uid}-bio`}>
              {t('channel.bio')} <span className={styles.optional}>({t('common.optional')})</span>
            </label>
            <textarea
              id={`${uid}-bio`}
              className={`${ui.input} ${styles.textarea}`}
              rows={3}
              placeholder={t('channel.bioPlaceholder')}
              value={form.bio}
              onChange={(e) => set('bio', e.target.value)}
            />
          </div>

          <fieldset className={styles.fieldset}>
            <legend className={ui.label}>{t('channel.defaultLanguages')}</legend>
            <p className={ui.muted}>{t('channel.defaultLanguagesHint')}</p>
            {languages === null ? (
              <p className={ui.muted}>{t('common.loadingLanguages')}</p>
            ) : languages.length === 0 ? (
              <p className={ui.muted}>{t('channel.noLanguages')}</p>
            ) : (
              <div className={styles.toggles}>
                {languages.map((l) => {
                  const on = form.defaultLanguages.includes(l.code);
                  return (
                    <button key={l.code} type="button" className={`${styles.toggle} ${on ? styles.on : ''}`} aria-pressed={on} onClick={() => toggleLanguage(l.code)}>
                      {l.name}
                    </button>
                  );
                })}
              </div>
            )}
          </fieldset>

          <div className={ui.field}>
            <label className={ui.label} htmlFor={`${uid}-handle`}>
              {t('channel.handle')}
            </label>
            <input id={`${uid}-handle`} className={ui.input} placeholder="@winlos" dir="ltr" value={form.handle} onChange={(e) => set('handle', e.target.value)} />
          </div>

          <div className={styles.buttons}>
            {savedNote && (
              <span className={styles.saved} role="status">
                ✓ {t('channel.saved')}
              </span>
            )}
            <button type="button" className={ui.secondary} disabled={!changed || saving} onClick={() => setForm(saved)}>
              {t('common.cancel')}
            </button>
            <button type="submit" className={ui.button} disabled={!changed || saving}>
              {saving ? t('common.savingEllipsis') : t('channel.save')}
            </button>
          </div>
        </form>

        <aside className={styles.previewColumn} aria-labelledby={`${uid}-preview`}>
          <h2 id={`${uid}-preview`} className={styles.previewTitle}>
            {t('channel.preview')}
          </h2>
          <div className={styles.preview}>
            <div className={styles.previewBanner}>{form.bannerImage && <img src={form.bannerImage} alt="" />}</div>
            <div className={styles.previewBody}>
              <span className={styles.previewAvatar} aria-hidden="true">
                {form.avatarImage ? <img src={form.avatarImage} alt="" /> : initialsOf(name) || '?'}
              </span>
              <p className={styles.previewName}>{name || t('channel.namePreview')}</p>
              {handle && (
                <p className={ui.muted} dir="ltr">
                  {handle.startsWith('@') ? handle : `@${handle}`}
                </p>
              )}
              <p className={ui.muted}>{t('channel.stats')}</p>
            </div>
          </div>
        </aside>
      </div>
    </div>
  );
}
