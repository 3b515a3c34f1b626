// Input language (single choice), output languages (searchable multiple choice with chips) and
// the swap button between them.
import { memo, useEffect, useId, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import ui from '../../components/ui.module.css';
import { languageLabel, type Language } from '../devices';
import s from './live.module.css';

function labelOf(code: string, languages: readonly Language[]): string {
  const hit = languages.find((l) => l.code === code);
  return hit ? languageLabel(hit) : code;
}

export interface LanguageFieldsProps {
  id?: string;
  languages: readonly Language[];
  input: string | null;
  outputs: readonly string[];
  onInput: (code: string) => void;
  onOutputs: (codes: string[]) => void;
  onSwap: () => void;
  // Why the chosen engines cannot serve a language, by code (input / output use).
  notes?: { input: Readonly<Record<string, string>>; output: Readonly<Record<string, string>> };
}

const NO_NOTES: NonNullable<LanguageFieldsProps['notes']> = { input: {}, output: {} };

export const LanguageFields = memo(function LanguageFields(props: LanguageFieldsProps) {
  const { t } = useTranslation();
  const inputId = useId();
  const { languages, input, outputs } = props;
  const notes = props.notes ?? NO_NOTES;
  const inputNote = input !== null ? notes.input[input] : undefined;
  const canSwap = outputs.length === 1;
  const inputListed = input === null || languages.some((l) => l.code === input);

  return (
    <section id={props.id} className={s.card} aria-labelledby={`${inputId}-title`}>
      <h2 id={`${inputId}-title`} className={s.cardTitle}>
        {t('live.languages')}
      </h2>
      <div className={s.languages}>
        <div className={s.field}>
          <label className={s.label} htmlFor={inputId}>
            {t('live.inputLanguage')}
          </label>
          <select
            id={inputId}
            className={s.select}
            value={input ?? ''}
            aria-describedby={inputNote ? `${inputId}-note` : undefined}
            onChange={(e) => e.target.value && props.onInput(e.target.value)}
          >
            <option value="" disabled>
              {t('live.selectLanguage')}
            </option>
            {!inputListed && input !== null && <option value={input}>{input}</option>}
            {languages.map((l) => (
              <option key={l.code} value={l.code}>
                {notes.input[l.code] ? `${languageLabel(l)} — ${notes.input[l.code]}` : languageLabel(l)}
              </option>
            ))}
          </select>
          {inputNote && (
            <span id={`${inputId}-note`} className={s.unserved}>
              {inputNote}
            </span>
          )}
        </div>
        <button
          type="button"
          className={s.swap}
          disabled={!canSwap}
          onClick={props.onSwap}
          aria-label={canSwap ? t('live.swap') : t('live.swapDisabled')}
          title={canSwap ? t('live.swap') : t('live.swapDisabled')}
        >
          <span aria-hidden="true">⇄</span>
        </button>
        <OutputPicker {...props} />
      </div>
      {outputs.length > 0 && (
        <ul className={s.chips} aria-label={t('live.outputLanguages')}>
          {outputs.map((code) => {
            const label = labelOf(code, languages);
            return (
              <li key={code} className={s.chip}>
                <span>
                  {label}
                  {notes.output[code] && <span className={s.chipNote}> · {notes.output[code]}</span>}
                </span>
                <button
                  type="button"
                  aria-label={t('live.removeLanguage', { language: label })}
                  onClick={() => props.onOutputs(outputs.filter((c) => c !== code))}
                >
                  <span aria-hidden="true">×</span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
});

function OutputPicker({ languages, input, outputs, onOutputs, notes = NO_NOTES }: LanguageFieldsProps) {
  const { t } = useTranslation();
  const id = useId();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const wrap = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const search = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) return;
    search.current?.focus();
    const onDown = (e: MouseEvent) => {
      if (wrap.current && !wrap.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  const close = () => {
    setOpen(false);
    button.current?.focus();
  };

  const q = query.trim().toLowerCase();
  const offered = languages
    .filter((l) => l.code !== input)
    .filter((l) => q === '' || languageLabel(l).toLowerCase().includes(q) || l.code.toLowerCase().includes(q));

  let text: string;
  if (outputs.length === 0) text = t('live.selectLanguages');
  else if (outputs.length === 1) text = labelOf(outputs[0], languages);
  else text = t('live.languagesSelected', { count: outputs.length });

  const toggle = (code: string) =>
    onOutputs(outputs.includes(code) ? outputs.filter((c) => c !== code) : [...outputs, code]);

  return (
    <div
      className={`${s.field} ${s.picker}`}
      ref={wrap}
      onKeyDown={(e) => e.key === 'Escape' && open && (e.stopPropagation(), close())}
      onBlur={(e) => {
        // Tabbing out of the picker closes it.
        if (open && e.relatedTarget instanceof Node && !e.currentTarget.contains(e.relatedTarget)) setOpen(false);
      }}
    >
      <span className={s.label} id={`${id}-label`}>
        {t('live.outputLanguages')}
      </span>
      <button
        ref={button}
        type="button"
        className={s.pickerButton}
        aria-haspopup="true"
        aria-expanded={open}
        aria-controls={`${id}-popup`}
        aria-labelledby={`${id}-label ${id}-value`}
        onClick={() => setOpen((o) => !o)}
      >
        <span id={`${id}-value`} className={outputs.length === 0 ? s.placeholder : undefined}>
          {text}
        </span>
        <span aria-hidden="true">▾</span>
      </button>
      {open && (
        <div id={`${id}-popup`} className={s.popup}>
          <input
            ref={search}
            type="search"
            className={ui.input}
            placeholder={t('live.searchLanguages')}
            aria-label={t('live.searchLanguages')}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
          {offered.length === 0 ? (
            <p className={s.hint} role="status">
              {t('common.noLanguagesFound')}
            </p>
          ) : (
            <ul className={s.options} aria-labelledby={`${id}-label`}>
              {offered.map((l) => (
                <li key={l.code}>
                  <label className={s.option}>
                    <input type="checkbox" checked={outputs.includes(l.code)} onChange={() => toggle(l.code)} />
                    <span>
                      {languageLabel(l)}
                      {notes.output[l.code] && <span className={s.optionNote}>{notes.output[l.code]}</span>}
                    </span>
                  </label>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
