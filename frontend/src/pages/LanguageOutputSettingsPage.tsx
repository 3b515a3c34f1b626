// Language and output channels: the spoken language, and which channels of the render device
// carry each translated language. Its texts are fixed English.
import { useEffect, useId, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import ui from '../components/ui.module.css';
import { dashboardApi } from '../lib/dashboardApi';
import { isObject, messageOf } from '../lib/http';
import { loadLanguages, loadLayout, type ChannelLayout, type Language } from '../live/devices';
import { audioSourceFromSession } from '../live/startRequest';
import { SESSION_KEYS, readSessionInt, writeSession } from '../live/stores';
import { displayName, inputUnserved, outputUnserved, type Unserved } from '../engines/engines';
import { useEngines } from '../engines/useEngines';
import { buildInterpretingRequest, flagOf } from './languageOutput';
import styles from './LanguageOutputSettingsPage.module.css';

type LayoutState = { status: 'loading' } | { status: 'done'; layout: ChannelLayout | null };

export default function LanguageOutputSettingsPage() {
  const navigate = useNavigate();
  const location = useLocation();
  const uid = useId();
  const [outputDeviceIndex] = useState(() => readSessionInt(SESSION_KEYS.outputDeviceIndex));
  const [languages, setLanguages] = useState<Language[] | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [spoken, setSpoken] = useState('');
  const [layout, setLayout] = useState<LayoutState>(() =>
    outputDeviceIndex === null ? { status: 'done', layout: null } : { status: 'loading' },
  );
  const [ticked, setTicked] = useState<Record<string, number[]>>({});
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const engines = useEngines();

  useEffect(() => {
    let current = true;
    void loadLanguages().then((l) => {
      if (!current) return;
      setLanguages(l.items);
      setLoadFailed(l.error !== null);
      setSpoken((s) => s || (l.items[0]?.code ?? ''));
    });
    if (outputDeviceIndex !== null) {
      void loadLayout('output', outputDeviceIndex).then((l) => current && setLayout({ status: 'done', layout: l }));
    }
    return () => {
      current = false;
    };
  }, [outputDeviceIndex]);

  // Languages the chosen engines cannot serve are marked (this page's texts are fixed English).
  const note = (u: Unserved | null): string =>
    u === null ? '' : u.provider.local ? ' — not available offline' : ` — not available with ${displayName(u.provider.name)}`;
  const inputNote = (code: string) => note(inputUnserved(engines.lists, engines.choice, code));
  const outputNote = (code: string) => note(outputUnserved(engines.lists, engines.choice, spoken || null, code));

  const channels = layout.status === 'done' ? (layout.layout?.mono_channels ?? []) : [];
  const others = (languages ?? []).filter((l) => l.code !== spoken);

  function toggle(code: string, channel: number) {
    setTicked((all) => {
      const mine = all[code] ?? [];
      const on = mine.includes(channel);
      // Kept in the layout's order.
      return { ...all, [code]: channels.map((c) => c.index).filter((i) => (i === channel ? !on : mine.includes(i))) };
    });
  }

  async function start() {
    setError('');
    if (!spoken) {
      setError('Please select an input language');
      return;
    }
    const request = buildInterpretingRequest({
      audio: audioSourceFromSession(),
      spoken,
      languages: languages ?? [],
      outputDeviceIndex,
      ticked,
      engines: engines.choice,
    });
    setBusy(true);
    try {
      const reply = await dashboardApi.startTranslation(request);
      if (isObject(reply) && reply.status === 'success') {
        writeSession(SESSION_KEYS.inputLanguage, spoken);
        writeSession(SESSION_KEYS.outputChannels, JSON.stringify(request.languages.output_channels));
        navigate('/dashboard/liveSession');
        return;
      }
      setError(isObject(reply) && typeof reply.message === 'string' && reply.message !== '' ? reply.message : 'Failed to start session');
    } catch (err) {
      setError(messageOf(err, 'Error starting session. Make sure the API server is running.'));
    }
    setBusy(false);
  }

  const deviceLine =
    layout.status === 'loading' ? (
      <p className={ui.muted}>Loading the output device…</p>
    ) : layout.layout ? (
      <p className={styles.device}>
        Using output device: <strong>{layout.layout.name || `Device ${outputDeviceIndex}`}</strong>
      </p>
    ) : (
      <p className={styles.warning}>Could not load output device layout. Channels will use default routing.</p>
    );

  return (
    <div className={styles.page} lang="en" dir="ltr">
      <header>
        <h1 className={ui.title}>Language &amp; Output Settings</h1>
        <p className={ui.subtitle}>Select the spoken language, then assign output channels per language.</p>
      </header>

      <section className={styles.card} aria-labelledby={`${uid}-input`}>
        <h2 id={`${uid}-input`} className={styles.cardTitle}>
          Input Language (spoken)
        </h2>
        {languages === null ? (
          <p className={ui.muted}>Loading languages…</p>
        ) : (
          <div className={styles.picker}>
            <span className={styles.flag} aria-hidden="true">
              {spoken ? flagOf(spoken) : '🌐'}
            </span>
            <select aria-labelledby={`${uid}-input`} className={ui.input} value={spoken} onChange={(e) => setSpoken(e.target.value)}>
              {languages.length === 0 && <option value="">—</option>}
              {languages.map((l) => (
                <option key={l.code} value={l.code}>
                  {flagOf(l.code)} {l.name}
                  {inputNote(l.code)}
                </option>
              ))}
            </select>
          </div>
        )}
        {loadFailed && (
          <p className={ui.error} role="alert">
            Failed to load languages
          </p>
        )}
      </section>

      <section className={styles.card} aria-labelledby={`${uid}-output`}>
        <h2 id={`${uid}-output`} className={styles.cardTitle}>
          Output Channels
        </h2>
        <p className={ui.muted}>Select which physical output channels will carry each translated language.</p>
        {deviceLine}
        <div className={styles.languages}>
          {others.map((l) => (
            <fieldset key={l.code} className={styles.language}>
              <legend className={styles.languageName}>
                <span aria-hidden="true">{flagOf(l.code)}</span> {l.name}
                {outputNote(l.code) && <span className={styles.unserved}>{outputNote(l.code)}</span>}
              </legend>
              {channels.length > 0 ? (
                <div className={styles.channels}>
                  {channels.map((c) => (
                    <label key={c.index} className={styles.channel}>
                      <input type="checkbox" checked={(ticked[l.code] ?? []).includes(c.index)} onChange={() => toggle(l.code, c.index)} />
                      <span>{c.label}</span>
                    </label>
                  ))}
                </div>
              ) : (
                <p className={ui.muted}>No channel information available for this device.</p>
              )}
            </fieldset>
          ))}
        </div>
      </section>

      {error && (
        <p className={ui.error} role="alert">
          {error}
        </p>
      )}
      <div className={styles.actions}>
        <button type="button" className={ui.secondary} onClick={() => (location.key === 'default' ? navigate('/dashboard') : navigate(-1))}>
          Back
        </button>
        <button type="button" className={ui.button} onClick={() => void start()} disabled={busy} aria-busy={busy}>
          {busy ? 'Starting…' : 'Start Interpreting'}
        </button>
      </div>
    </div>
  );
}
