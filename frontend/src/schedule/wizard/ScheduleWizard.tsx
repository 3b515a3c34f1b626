// "New scheduled session": details, languages and review, then the confirmation. The form starts
// from the saved draft; the start time is checked against the scheduling page's rows for items
// less than an hour away, and an overlapping session can be ended from here.
import { useCallback, useEffect, useId, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { SettingsDialogFrame } from '../../components/SettingsDialogFrame';
import ui from '../../components/ui.module.css';
import { loadLanguages, type Language } from '../../live/devices';
import { getTitleHistory } from '../../live/titleHistory';
import { deleteScheduleRow, type ScheduleRow } from '../items';
import {
  CATEGORIES,
  GENDERS,
  STREAM_MODES,
  TITLE_MAX,
  WEEK,
  detailsComplete,
  findOverlap,
  formatWhen,
  parseLocalInput,
  readDraft,
  repeatDaysText,
  startOfMinute,
  toLocalInput,
  weekdayName,
  writeDraft,
  EMPTY_FORM,
  type WizardForm,
} from './rules';
import { scheduleSession } from './submit';
import s from './ScheduleWizard.module.css';

export interface ScheduleWizardProps {
  open: boolean;
  onClose(): void;
  rows: ScheduleRow[]; // the scheduling page's rows, for the overlap check
  onScheduled(): void;
}

type Step = 1 | 2 | 3 | 4;
export const STEP_TOTAL = 3;
const STEP_NAMES = ['wizard.steps.details', 'wizard.steps.languages', 'wizard.steps.review', 'wizard.steps.confirm'] as const;
const SUGGESTED_COUNT = 3;

export function ScheduleWizard(props: ScheduleWizardProps) {
  // Each opening starts afresh from the draft.
  return props.open ? <WizardDialog {...props} /> : null;
}

interface Overlap {
  row: ScheduleRow;
  value: string; // the start it was found for
  thenContinue: boolean; // found on "Continue to languages"
}

interface LanguageList {
  loading: boolean;
  items: Language[];
  failed: boolean;
}

function WizardDialog({ onClose, rows, onScheduled }: ScheduleWizardProps) {
  const { t, i18n } = useTranslation();
  const lang = i18n.language;
  const uid = useId();
  // A title the user typed keeps its own direction inside a right-to-left sentence.
  const isolate = (text: string) => (i18n.dir(lang) === 'rtl' ? `\u2068${text}\u2069` : text);
  const [openedAt] = useState(() => Date.now());
  const [form, setForm] = useState<WizardForm>(() => readDraft() ?? EMPTY_FORM);
  const [step, setStep] = useState<Step>(1);
  const [thumb, setThumb] = useState<{ file: File; url: string | null } | null>(null);
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [scheduledTitle, setScheduledTitle] = useState('');
  const [overlap, setOverlap] = useState<Overlap | null>(null);
  const [ending, setEnding] = useState(false);
  const [overlapError, setOverlapError] = useState<string | null>(null);
  const [endedIds, setEndedIds] = useState<ReadonlySet<string>>(() => new Set());
  const [languages, setLanguages] = useState<LanguageList>({ loading: true, items: [], failed: false });
  const checkedValue = useRef(form.scheduledFor); // the start the blur check last looked at
  const keptValue = useRef<string | null>(null); // the start the user chose to keep beside an overlap

  const update = (patch: Partial<WizardForm>) => setForm((f) => ({ ...f, ...patch }));

  // When the overlap question closes and the focus did not come back into the wizard (the time
  // field had lost it to nothing), it goes to the time field, or the heading of the step shown.
  const wizardRef = useRef<HTMLDivElement>(null);
  const overlapShown = useRef(false);
  useEffect(() => {
    if (overlap !== null) {
      overlapShown.current = true;
      return;
    }
    if (!overlapShown.current) return;
    overlapShown.current = false;
    if (wizardRef.current?.contains(document.activeElement)) return;
    (document.getElementById(`${uid}-when`) ?? stepHeading.current)?.focus();
  }, [overlap, uid]);

  // A new step starts at the top of the dialog's body, with the focus on its heading.
  const stepHeading = useRef<HTMLHeadingElement>(null);
  const firstStep = useRef(true);
  useEffect(() => {
    if (firstStep.current) {
      firstStep.current = false;
      return;
    }
    const heading = stepHeading.current;
    const body = heading?.closest('section')?.parentElement;
    if (body) body.scrollTop = 0;
    heading?.focus({ preventScroll: true });
  }, [step]);

  const reloadLanguages = useCallback(() => {
    setLanguages({ loading: true, items: [], failed: false });
    void loadLanguages().then((r) => setLanguages({ loading: false, items: r.items, failed: r.items.length === 0 && r.error !== null }));
  }, []);
  useEffect(reloadLanguages, [reloadLanguages]);

  // The picked thumbnail's preview address is released when replaced or when the wizard closes.
  useEffect(() => () => {
    if (thumb?.url) URL.revokeObjectURL(thumb.url);
  }, [thumb]);
  const pickThumbnail = (file: File | null) =>
    setThumb(file ? { file, url: typeof URL.createObjectURL === 'function' ? URL.createObjectURL(file) : null } : null);

  const overlapAt = (value: string, ignore: ReadonlySet<string> = endedIds): ScheduleRow | null => {
    const d = parseLocalInput(value);
    return d === null ? null : findOverlap(rows, d.getTime(), ignore);
  };

  const checkOnBlur = () => {
    if (form.scheduledFor === checkedValue.current) return;
    checkedValue.current = form.scheduledFor;
    const row = overlapAt(form.scheduledFor);
    if (row && keptValue.current !== form.scheduledFor) setOverlap({ row, value: form.scheduledFor, thenContinue: false });
  };

  const continueDetails = (ignore: ReadonlySet<string> = endedIds) => {
    if (!detailsComplete(form, openedAt)) return;
    const row = keptValue.current === form.scheduledFor ? null : overlapAt(form.scheduledFor, ignore);
    if (row) {
      setOverlap({ row, value: form.scheduledFor, thenContinue: true });
      return;
    }
    setStep(2);
  };

  const keepBoth = () => {
    if (!overlap || ending) return;
    keptValue.current = overlap.value;
    setOverlap(null);
    setOverlapError(null);
    if (overlap.thenContinue) setStep(2);
  };

  const dismissOverlap = () => {
    if (ending) return;
    setOverlap(null);
    setOverlapError(null);
  };

  const endOther = async () => {
    if (!overlap || ending) return;
    setEnding(true);
    setOverlapError(null);
    try {
      await deleteScheduleRow(overlap.row);
    } catch (e) {
      setOverlapError((e instanceof Error && e.message) || t('errors.endSession'));
      setEnding(false);
      return;
    }
    setEnding(false);
    const ignore = new Set(endedIds).add(overlap.row.id);
    setEndedIds(ignore);
    setOverlap(null);
    // Another item may still be close to the same time.
    const next = overlapAt(overlap.value, ignore);
    if (next) setOverlap({ ...overlap, row: next });
    else if (overlap.thenContinue) continueDetails(ignore);
  };

  const schedule = async () => {
    if (submitting) return;
    setError(null);
    setSubmitting(true);
    const r = await scheduleSession(form, thumb?.file ?? null);
    setSubmitting(false);
    if (!r.ok) {
      setError(r.message ?? t(r.key));
      return;
    }
    setScheduledTitle(r.title);
    setStep(4);
    onScheduled();
  };

  const close = () => {
    if (!submitting) onClose();
  };
  const saveDraft = () => {
    writeDraft(form);
    onClose();
  };

  const detailsOk = detailsComplete(form, openedAt);
  const footer = (
    <>
      {step > 1 && step < 4 && (
        <button type="button" className={`${ui.secondary} ${s.back}`} disabled={submitting} onClick={() => setStep((step - 1) as Step)}>
          {t('common.back')}
        </button>
      )}
      {step < 4 && (
        <button type="button" className={ui.secondary} disabled={submitting} onClick={saveDraft}>
          {t('wizard.saveDraft')}
        </button>
      )}
      {step === 1 && (
        <button type="button" className={ui.button} disabled={!detailsOk} onClick={() => continueDetails()}>
          {t('wizard.continueLanguages')}
        </button>
      )}
      {step === 2 && (
        <button type="button" className={ui.button} disabled={form.selectedLanguages.length === 0} onClick={() => setStep(3)}>
          {t('wizard.continueReview')}
        </button>
      )}
      {step === 3 && (
        <button type="button" className={ui.button} disabled={submitting} aria-busy={submitting} onClick={() => void schedule()}>
          {submitting && <span className={s.spinner} aria-hidden="true" />}
          {submitting ? t('wizard.scheduling') : t('wizard.scheduleSession')}
        </button>
      )}
      {step === 4 && (
        <button type="button" className={ui.button} onClick={onClose}>
          {t('common.done')}
        </button>
      )}
    </>
  );

  const names = (codes: readonly string[]) => codes.map((c) => languages.items.find((l) => l.code === c)?.name ?? c);

  return (
    <>
      <SettingsDialogFrame
        title={t('wizard.heading')}
        description={t('wizard.subtitle')}
        closeLabel={t('common.close')}
        onClose={close}
        onCancel={close}
        footer={footer}
        dialogRef={wizardRef}
        initialFocus={(d) => d.ownerDocument.getElementById(`${uid}-name`)}
      >
        <Stepper step={step} />
        <section className={s.stepBody} aria-labelledby={`${uid}-step`}>
          {step < 4 && (
            <h3 id={`${uid}-step`} ref={stepHeading} tabIndex={-1} className={s.stepTitle}>
              {t(STEP_NAMES[step - 1])}
            </h3>
          )}
          {step === 1 && (
            <DetailsStep
              uid={uid}
              form={form}
              update={update}
              openedAt={openedAt}
              onTimeBlur={checkOnBlur}
              thumbUrl={thumb?.url ?? null}
              hasThumb={thumb !== null}
              onThumbnail={pickThumbnail}
            />
          )}
          {step === 2 && (
            <LanguagesStep
              uid={uid}
              list={languages}
              selected={form.selectedLanguages}
              onChange={(selectedLanguages) => update({ selectedLanguages })}
              onRetry={reloadLanguages}
              names={names}
            />
          )}
          {step === 3 && (
            <ReviewStep
              form={form}
              names={names(form.selectedLanguages)}
              thumbUrl={thumb?.url ?? null}
              error={error}
              onDismissError={() => setError(null)}
              onEdit={submitting ? null : () => setStep(1)}
            />
          )}
          {step === 4 && (
            <div className={s.confirm}>
              <span className={s.confirmMark} aria-hidden="true">
                <svg width="28" height="28" viewBox="0 0 24 24" focusable="false">
                  <path d="M5 12.5l4.5 4.5L19 7.5" fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" strokeLinejoin="round" />
                </svg>
              </span>
              <h3 id={`${uid}-step`} ref={stepHeading} tabIndex={-1} className={s.stepTitle}>
                {t('wizard.sessionScheduled')}
              </h3>
              <p role="status">
                {t('wizard.addedToSchedule', { title: isolate(scheduledTitle) })}
              </p>
              <p className={ui.muted}>{t('wizard.whenItsTime')}</p>
            </div>
          )}
        </section>
      </SettingsDialogFrame>
      {overlap && (
        <SettingsDialogFrame
          title={t('wizard.overlapTitle')}
          closeLabel={t('common.close')}
          onClose={dismissOverlap}
          onCancel={dismissOverlap}
          initialFocus={(d) => d.querySelector<HTMLElement>('button[data-keep]')}
          footer={
            <>
              <button type="button" className={ui.secondary} disabled={ending} aria-busy={ending} onClick={() => void endOther()}>
                {ending && <span className={s.spinnerDark} aria-hidden="true" />}
                {ending ? t('wizard.ending') : t('wizard.endOther', { title: isolate(overlap.row.title || t('wizard.thatSession')) })}
              </button>
              <button type="button" className={ui.button} data-keep="" disabled={ending} onClick={keepBoth}>
                {t('wizard.keepBoth')}
              </button>
            </>
          }
        >
          <p>
            {t('wizard.overlapBody', {
              title: isolate(overlap.row.title || t('wizard.untitledSession')),
              when: formatWhen(new Date(overlap.row.scheduledAt ?? ''), lang),
            })}
          </p>
          {overlapError && (
            <p className={ui.error} role="alert">
              {overlapError}
            </p>
          )}
        </SettingsDialogFrame>
      )}
    </>
  );
}

function Stepper({ step }: { step: Step }) {
  const { t } = useTranslation();
  return (
    <div className={s.progress}>
      {step <= STEP_TOTAL && <p className={s.stepCount}>{t('wizard.stepOf', { step, total: STEP_TOTAL })}</p>}
      <ol className={s.steps} aria-label={t('wizard.stepsLabel')}>
        {STEP_NAMES.map((key, i) => {
          const n = i + 1;
          const state = n < step || step === 4 ? 'done' : n === step ? 'current' : 'todo';
          return (
            <li key={key} className={s.stepItem} data-state={state} aria-current={n === step ? 'step' : undefined}>
              <span className={s.stepDot} aria-hidden="true">
                {state === 'done' ? '✓' : n}
              </span>
              <span className={s.stepName}>{t(key)}</span>
            </li>
          );
        })}
      </ol>
    </div>
  );
}

function Field({ id, label, hint, children, optional }: { id: string; label: string; hint?: ReactNode; children: ReactNode; optional?: boolean }) {
  const { t } = useTranslation();
  return (
    <div className={ui.field}>
      <label className={ui.label} htmlFor={id}>
        {label}
        {optional && <span className={s.optional}> ({t('common.optional')})</span>}
      </label>
      {children}
      {hint}
    </div>
  );
}

interface DetailsProps {
  uid: string;
  form: WizardForm;
  update: (patch: Partial<WizardForm>) => void;
  openedAt: number;
  onTimeBlur: () => void;
  thumbUrl: string | null;
  hasThumb: boolean;
  onThumbnail: (file: File | null) => void;
}

function DetailsStep({ uid, form, update, openedAt, onTimeBlur, thumbUrl, hasThumb, onThumbnail }: DetailsProps) {
  const { t, i18n } = useTranslation();
  const lang = i18n.language;
  const titles = useMemo(() => getTitleHistory().map((e) => e.title), []);
  const fileInput = useRef<HTMLInputElement>(null);
  const earliest = toLocalInput(new Date(startOfMinute(openedAt)));
  const chosen = parseLocalInput(form.scheduledFor);
  const tooEarly = chosen !== null && chosen.getTime() < startOfMinute(openedAt);
  const days = repeatDaysText(form.repeatDays, lang, t('wizard.everyDay'));
  const toggleDay = (d: number) =>
    update({ repeatDays: form.repeatDays.includes(d) ? form.repeatDays.filter((x) => x !== d) : [...form.repeatDays, d] });

  return (
    <div className={s.grid}>
      <Field
        id={`${uid}-name`}
        label={t('wizard.titleLabel')}
        hint={
          <span id={`${uid}-name-count`} className={s.counter}>
            {t('live.charCount', { used: form.title.length, max: TITLE_MAX })}
          </span>
        }
      >
        <input
          id={`${uid}-name`}
          className={ui.input}
          maxLength={TITLE_MAX}
          list={`${uid}-titles`}
          autoComplete="off"
          placeholder={t('wizard.titlePlaceholder')}
          value={form.title}
          aria-describedby={`${uid}-name-count`}
          onChange={(e) => update({ title: e.target.value.slice(0, TITLE_MAX) })}
        />
        <datalist id={`${uid}-titles`}>
          {titles.map((v) => (
            <option key={v} value={v} />
          ))}
        </datalist>
      </Field>

      <Field id={`${uid}-desc`} label={t('wizard.descriptionLabel')} optional>
        <textarea
          id={`${uid}-desc`}
          className={s.textarea}
          placeholder={t('wizard.descriptionPlaceholder')}
          value={form.description}
          onChange={(e) => update({ description: e.target.value })}
        />
      </Field>

      <div className={s.pair}>
        <Field
          id={`${uid}-when`}
          label={t('wizard.dateTime')}
          hint={
            <>
              <span id={`${uid}-tz`} className={ui.muted}>
                {t('wizard.timezoneHint')}
              </span>
              {tooEarly && (
                <span id={`${uid}-when-err`} className={s.fieldError}>
                  {t('errors.pastDate')}
                </span>
              )}
            </>
          }
        >
          <input
            id={`${uid}-when`}
            type="datetime-local"
            className={ui.input}
            min={earliest}
            value={form.scheduledFor}
            aria-invalid={tooEarly || undefined}
            aria-describedby={tooEarly ? `${uid}-tz ${uid}-when-err` : `${uid}-tz`}
            onChange={(e) => update({ scheduledFor: e.target.value })}
            onBlur={onTimeBlur}
          />
        </Field>
        <Field id={`${uid}-category`} label={t('wizard.category')}>
          <select
            id={`${uid}-category`}
            className={s.select}
            value={form.category}
            onChange={(e) => update({ category: e.target.value as WizardForm['category'] })}
          >
            {CATEGORIES.map((c) => (
              <option key={c} value={c}>
                {t(`wizard.categories.${c}`)}
              </option>
            ))}
          </select>
        </Field>
      </div>

      <fieldset className={s.fieldset}>
        <legend className={ui.label}>{t('wizard.voiceGender')}</legend>
        <div className={s.segmented}>
          {GENDERS.map((g) => (
            <label key={g} className={s.segment}>
              <input type="radio" name={`${uid}-gender`} value={g} checked={form.gender === g} onChange={() => update({ gender: g })} />
              <span>{t(`live.genderOptions.${g.toLowerCase()}`)}</span>
            </label>
          ))}
        </div>
      </fieldset>

      <fieldset className={s.fieldset}>
        <legend className={ui.label}>{t('wizard.repeat')}</legend>
        <div className={s.days}>
          {WEEK.map((d) => (
            <button
              key={d}
              type="button"
              className={s.day}
              aria-pressed={form.repeatDays.includes(d)}
              aria-label={weekdayName(d, lang, 'long')}
              onClick={() => toggleDay(d)}
            >
              {weekdayName(d, lang)}
            </button>
          ))}
        </div>
        <p className={ui.muted} aria-live="polite">
          {days === null ? t('wizard.noRepeat') : t('wizard.repeatsEvery', { days })}
        </p>
      </fieldset>

      <fieldset className={s.fieldset}>
        <legend className={ui.label}>{t('wizard.streamType')}</legend>
        <div className={s.modes}>
          {STREAM_MODES.map((m) => (
            <label key={m} className={s.mode}>
              <input type="radio" name={`${uid}-mode`} value={m} checked={form.streamMode === m} onChange={() => update({ streamMode: m })} />
              <span className={s.modeText}>
                <span className={s.modeName}>{m === 'video' ? t('wizard.streamVideo') : t('wizard.streamAudio')}</span>
                <span className={ui.muted}>{m === 'video' ? t('wizard.streamVideoHint') : t('wizard.streamAudioHint')}</span>
              </span>
            </label>
          ))}
        </div>
      </fieldset>

      <div className={ui.field} role="group" aria-labelledby={`${uid}-thumb-l`} aria-describedby={`${uid}-thumb-h`}>
        <span id={`${uid}-thumb-l`} className={ui.label}>
          {t('wizard.thumbnail')} <span className={s.optional}>({t('common.optional')})</span>
        </span>
        <div className={s.thumbRow}>
          {thumbUrl && <img className={s.thumb} src={thumbUrl} alt={t('wizard.thumbnailAlt')} />}
          <input
            ref={fileInput}
            type="file"
            accept="image/*"
            className={ui.srOnly}
            tabIndex={-1}
            aria-hidden="true"
            onChange={(e) => {
              const f = e.target.files?.[0] ?? null;
              e.target.value = '';
              if (f && f.type.startsWith('image/')) onThumbnail(f);
            }}
          />
          <button type="button" className={s.small} onClick={() => fileInput.current?.click()}>
            {hasThumb ? t('wizard.changeImage') : t('wizard.chooseImage')}
          </button>
          {hasThumb && (
            <button type="button" className={s.small} onClick={() => onThumbnail(null)}>
              {t('wizard.removeImage')}
            </button>
          )}
        </div>
        <span id={`${uid}-thumb-h`} className={ui.muted}>
          {t('wizard.uploadHint')}
        </span>
      </div>
    </div>
  );
}

interface LanguagesProps {
  uid: string;
  list: LanguageList;
  selected: string[];
  onChange: (codes: string[]) => void;
  onRetry: () => void;
  names: (codes: readonly string[]) => string[];
}

function LanguagesStep({ uid, list, selected, onChange, onRetry, names }: LanguagesProps) {
  const { t } = useTranslation();
  const [query, setQuery] = useState('');
  const toggle = (code: string) => onChange(selected.includes(code) ? selected.filter((c) => c !== code) : [...selected, code]);
  const q = query.trim().toLowerCase();
  const matching = list.items.filter((l) => q === '' || l.name.toLowerCase().includes(q) || l.code.toLowerCase().includes(q));
  const chip = (l: Language) => (
    <li key={l.code}>
      <button type="button" className={s.chip} aria-pressed={selected.includes(l.code)} onClick={() => toggle(l.code)}>
        <span className={s.chipMark} aria-hidden="true">
          {selected.includes(l.code) ? '✓' : '+'}
        </span>
        {l.name}
      </button>
    </li>
  );

  return (
    <div className={s.grid}>
      {list.loading && (
        <p className={ui.muted} role="status">
          <span className={s.spinnerDark} aria-hidden="true" /> {t('common.loadingLanguages')}
        </p>
      )}
      {!list.loading && list.failed && (
        <div className={ui.error} role="alert">
          <span>{t('errors.loadLanguages')}</span>
          <button type="button" className={ui.textButton} onClick={onRetry}>
            {t('wizard.retry')}
          </button>
        </div>
      )}
      {!list.loading && list.items.length > 0 && (
        <>
          <section aria-labelledby={`${uid}-sug`}>
            <h4 id={`${uid}-sug`} className={s.subheading}>
              {t('wizard.suggested')}
            </h4>
            <p className={ui.muted}>{t('wizard.suggestedHint')}</p>
            <ul className={s.chips}>{list.items.slice(0, SUGGESTED_COUNT).map(chip)}</ul>
          </section>
          <section aria-labelledby={`${uid}-all`}>
            <h4 id={`${uid}-all`} className={s.subheading}>
              {t('wizard.allLanguages')}
            </h4>
            <label className={ui.srOnly} htmlFor={`${uid}-search`}>
              {t('common.searchLanguages')}
            </label>
            <input
              id={`${uid}-search`}
              type="search"
              className={`${ui.input} ${s.search}`}
              placeholder={t('common.searchLanguages')}
              value={query}
              onChange={(e) => setQuery(e.target.value)}
            />
            {matching.length === 0 ? (
              <p className={ui.muted}>{t('common.noLanguagesFound')}</p>
            ) : (
              <ul className={`${s.chips} ${s.allChips}`}>{matching.map(chip)}</ul>
            )}
          </section>
        </>
      )}
      <p className={s.summary} aria-live="polite">
        {selected.length === 0
          ? t('wizard.noLanguages')
          : t('wizard.languagesSelected', { count: selected.length, names: names(selected).join(', ') })}
      </p>
    </div>
  );
}

function ReviewStep({
  form,
  names,
  thumbUrl,
  error,
  onDismissError,
  onEdit,
}: {
  form: WizardForm;
  names: string[];
  thumbUrl: string | null;
  error: string | null;
  onDismissError: () => void;
  onEdit: (() => void) | null; // back to the details; null while scheduling
}) {
  const { t, i18n } = useTranslation();
  const lang = i18n.language;
  const start = parseLocalInput(form.scheduledFor);
  const when = start ? formatWhen(start, lang) : '';
  const days = repeatDaysText(form.repeatDays, lang, t('wizard.everyDay'));
  const video = form.streamMode === 'video';
  return (
    <div className={s.grid}>
      <div className={s.review}>
        {thumbUrl && <img className={s.reviewThumb} src={thumbUrl} alt={t('wizard.thumbnailAlt')} />}
        <div className={s.reviewText}>
          <p className={s.reviewTitle}>
            <bdi>{form.title.trim()}</bdi>
          </p>
          <p>{days === null ? t('wizard.scheduledFor', { when }) : t('wizard.startsRepeats', { when, days })}</p>
          <p className={ui.muted}>
            {t('wizard.voice', { gender: t(`live.genderOptions.${form.gender.toLowerCase()}`) })} · {video ? t('wizard.videoObs') : t('wizard.streamAudio')}
          </p>
        </div>
        <button type="button" className={`${ui.textButton} ${s.edit}`} disabled={onEdit === null} onClick={() => onEdit?.()}>
          {t('wizard.editSession')}
        </button>
      </div>
      {form.description.trim() !== '' && <p className={s.description}>
          <bdi>{form.description.trim()}</bdi>
        </p>}
      <ul className={s.chips} aria-label={t('wizard.steps.languages')}>
        {names.map((n) => (
          <li key={n} className={s.tag}>
            {n}
          </li>
        ))}
      </ul>
      <p className={s.note}>{video ? t('wizard.obsNote') : t('wizard.audioNote')}</p>
      {error && (
        <div className={ui.error} role="alert">
          <span>{error}</span>
          <button type="button" className={s.dismiss} aria-label={t('common.dismiss')} onClick={onDismissError}>
            ×
          </button>
        </div>
      )}
    </div>
  );
}
