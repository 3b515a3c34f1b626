// The Audio Settings dialog: session form (audio set-up step) and settings form (side menu, live page).
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import ui from '../components/ui.module.css';
import type { Application, AudioDevices, ChannelLayout, Device } from '../live/devices';
import { loadLayout } from '../live/devices';
import { useServerStatus } from '../live/serverStatus';
import { SettingsDialogFrame } from '../components/SettingsDialogFrame';
import { DEFAULT_AUDIO_SETTINGS, SESSION_KEYS, readAudioSettings, readSession, readSessionInt, readSessionIntList } from '../live/stores';
import { getTitleHistory, type TitleUse } from '../live/titleHistory';
import { TOUR_TARGETS } from '../tour/steps';
import { EngineFields } from '../engines/EngineFields';
import { resolveChoice, type Stage } from '../engines/engines';
import { chooseEngine, useEngines } from '../engines/useEngines';
import type { RememberedEngines } from '../live/stores';
import styles from './AudioSettingsDialog.module.css';
import { DESCRIPTION_LIMIT, applyAudioSettings, usesApplication, usesMicrophone } from './applyAudioSettings';
import { testMicrophone, testSpeaker, type TestOutcome } from './deviceTests';

export interface AudioSettingsDialogProps {
  form: 'session' | 'settings';
  open: boolean;
  devices: AudioDevices; // from useAudioDevices() of the page that holds the dialog
  onClose: (applied: boolean) => void;
}

// The listed item whose key is `wanted`, else the first listed one, else none.
function pick<T>(items: readonly T[], key: (item: T) => number | string, wanted: number | string | null): T | null {
  return items.find((i) => key(i) === wanted) ?? items[0] ?? null;
}

const appLabel = (a: Application): string => a.display_name || a.name || `PID ${a.pid}`;

const KNOWN_SOURCES = ['microphone', 'application', 'mixed'];


type Levels = Pick<typeof DEFAULT_AUDIO_SETTINGS, 'outputChannels' | 'inputChannels' | 'spatialAudio' | 'noiseSuppression' | 'volume'>;

function initialLevels(): Levels {
  const d = DEFAULT_AUDIO_SETTINGS;
  return {
    outputChannels: d.outputChannels,
    inputChannels: readSessionIntList(SESSION_KEYS.inputChannels) ?? d.inputChannels,
    spatialAudio: d.spatialAudio,
    noiseSuppression: d.noiseSuppression,
    volume: d.volume,
  };
}

interface LayoutState {
  index: number;
  loading: boolean;
  layout: ChannelLayout | null;
}

function SpeakerIcon({ muted }: { muted: boolean }) {
  return (
    <svg width="20" height="20" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path d="M4 9h4l5-4v14l-5-4H4z" fill="currentColor" />
      {muted ? (
        <path d="M16 9l5 6M21 9l-5 6" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
      ) : (
        <path d="M16 8.5a5 5 0 010 7M18.5 6a8.5 8.5 0 010 12" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
      )}
    </svg>
  );
}

function MicIcon({ muted }: { muted: boolean }) {
  return (
    <svg width="20" height="20" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <rect x="9" y="3" width="6" height="11" rx="3" fill="currentColor" />
      <path d="M5.5 11a6.5 6.5 0 0013 0M12 17.5V21" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
      {muted && <path d="M4 4l16 16" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" />}
    </svg>
  );
}

function Outcome({ outcome, text }: { outcome: TestOutcome | null; text: string }) {
  if (!outcome) return null;
  const tone = outcome.tone === 'ok' ? styles.ok : outcome.tone === 'warn' ? styles.warn : styles.bad;
  return (
    <p className={`${styles.outcome} ${tone}`} role={outcome.tone === 'error' ? 'alert' : 'status'}>
      {text}
    </p>
  );
}

function Section({ id, title, titleId, children }: { id?: string; title: string; titleId: string; children: ReactNode }) {
  return (
    <section id={id} className={styles.section} aria-labelledby={titleId}>
      <h3 id={titleId} className={styles.sectionTitle}>
        {title}
      </h3>
      {children}
    </section>
  );
}

export function AudioSettingsDialog({ form, open, devices, onClose }: AudioSettingsDialogProps) {
  const { t } = useTranslation();
  const { reachable } = useServerStatus();
  const uid = useId();
  const id = (name: string) => `${uid}-${name}`;

  // What the user asked for; the selection shown is the listed match, else the first listed.
  const [wantedMode, setWantedMode] = useState<string | null>(() => readSession(SESSION_KEYS.audioSourceMode));
  const [wantedInput, setWantedInput] = useState<number | null>(() => readSessionInt(SESSION_KEYS.deviceIndex));
  const [wantedOutput, setWantedOutput] = useState<number | null>(() => readSessionInt(SESSION_KEYS.outputDeviceIndex));
  const [wantedApp, setWantedApp] = useState<number | null>(() => readSessionInt(SESSION_KEYS.appPid));
  const [levels, setLevels] = useState<Levels>(initialLevels);
  const [title, setTitle] = useState('');
  const [description, setDescription] = useState('');
  const [history, setHistory] = useState<TitleUse[]>([]);
  const [speakerMuted, setSpeakerMuted] = useState(false);
  const [micMuted, setMicMuted] = useState(false);
  const [speakerBusy, setSpeakerBusy] = useState(false);
  const [micBusy, setMicBusy] = useState(false);
  const [speakerOutcome, setSpeakerOutcome] = useState<TestOutcome | null>(null);
  const [micOutcome, setMicOutcome] = useState<TestOutcome | null>(null);
  const [applyError, setApplyError] = useState('');
  const [layout, setLayout] = useState<LayoutState | null>(null);
  // Engines picked in the dialog, remembered only when it applies.
  const engines = useEngines();
  const [engineDraft, setEngineDraft] = useState<RememberedEngines>({});
  const engineChoice = resolveChoice(engines.lists, { ...engines.remembered, ...engineDraft });

  const sources = devices.sources;
  const mode: string | null = pick(sources, (s) => s.id, wantedMode)?.id ?? null;
  const selectedInput: Device | null = pick(devices.inputs, (d) => d.index, wantedInput);
  const selectedOutput: Device | null = pick(devices.outputs, (d) => d.index, wantedOutput);
  const selectedApp: Application | null = pick(devices.applications, (a) => a.pid, wantedApp);
  const needsApp = usesApplication(mode);
  const layoutIndex = usesMicrophone(mode) && selectedInput ? selectedInput.index : null;

  // Results of checks started before the dialog last opened are dropped.
  const epoch = useRef(0);
  const deviceState = useRef(devices);
  deviceState.current = devices;

  // Each opening: fresh lists (unless a load is already under way), the stored settings over
  // the dialog's values, the session's title and description, no stale messages.
  useEffect(() => {
    if (!open) return;
    epoch.current += 1;
    if (!deviceState.current.loading) deviceState.current.reload();
    const saved = readAudioSettings();
    if (saved) {
      setLevels({
        outputChannels: saved.outputChannels,
        inputChannels: saved.inputChannels,
        spatialAudio: saved.spatialAudio,
        noiseSuppression: saved.noiseSuppression,
        volume: saved.volume,
      });
      if (saved.deviceIndex !== null) setWantedInput(saved.deviceIndex);
      if (saved.outputDeviceIndex !== null) setWantedOutput(saved.outputDeviceIndex);
    }
    if (form === 'session') {
      setTitle(readSession(SESSION_KEYS.sessionTitle) ?? '');
      setDescription(readSession(SESSION_KEYS.sessionDescription) ?? '');
      setHistory(getTitleHistory());
    }
    setSpeakerOutcome(null);
    setMicOutcome(null);
    setSpeakerBusy(false);
    setMicBusy(false);
    setApplyError('');
    setEngineDraft({});
  }, [open, form]);

  // The capture device's channel layout, for the input channel choice.
  useEffect(() => {
    if (layoutIndex === null) {
      setLayout(null);
      return;
    }
    let current = true;
    setLayout({ index: layoutIndex, loading: true, layout: null });
    void loadLayout('input', layoutIndex).then((l) => {
      if (current) setLayout({ index: layoutIndex, loading: false, layout: l });
    });
    return () => {
      current = false;
    };
  }, [layoutIndex]);

  if (!open) return null;

  const cancel = () => onClose(false);
  const outcomeText = (o: TestOutcome | null): string => (o ? (o.text ?? t(o.key ?? '')) : '');

  function apply() {
    if (needsApp && !selectedApp) {
      setApplyError(t('audio.selectAppFirst'));
      return;
    }
    // A list that could not be loaded keeps the device chosen before.
    const deviceIndex = selectedInput?.index ?? (devices.inputs.length === 0 ? wantedInput : null);
    const outputDeviceIndex = selectedOutput?.index ?? (devices.outputs.length === 0 ? wantedOutput : null);
    applyAudioSettings({
      settings: { ...levels, deviceIndex, outputDeviceIndex },
      session: form === 'session' ? { title, description } : undefined,
      mode: mode ?? (sources.length === 0 ? null : 'microphone'),
      app: needsApp && selectedApp ? { pid: selectedApp.pid, name: appLabel(selectedApp) } : null,
    });
    for (const [stage, name] of Object.entries(engineDraft)) chooseEngine(stage as Stage, name);
    onClose(true);
  }

  async function runSpeakerTest() {
    if (!selectedOutput) {
      setSpeakerOutcome({ tone: 'error', key: 'audio.selectSpeakerFirst' });
      return;
    }
    const started = epoch.current;
    setSpeakerBusy(true);
    setSpeakerOutcome(null);
    const outcome = await testSpeaker(selectedOutput.index, speakerMuted ? 0 : levels.volume / 100);
    if (started !== epoch.current) return;
    setSpeakerBusy(false);
    setSpeakerOutcome(outcome);
  }

  async function runMicTest() {
    if (!selectedInput) {
      setMicOutcome({ tone: 'error', key: 'audio.selectMicFirst' });
      return;
    }
    const started = epoch.current;
    setMicBusy(true);
    setMicOutcome(null);
    const outcome = await testMicrophone(selectedInput.index, selectedOutput?.index ?? null);
    if (started !== epoch.current) return;
    setMicBusy(false);
    setMicOutcome(outcome);
  }

  function toggleInputChannel(channel: number, layoutChannels: number[]) {
    setLevels((l) => {
      const on = l.inputChannels.includes(channel);
      return { ...l, inputChannels: layoutChannels.filter((c) => (c === channel ? !on : l.inputChannels.includes(c))) };
    });
  }

  const listProblem =
    reachable === false ? null : devices.errors.length > 0 ? t('audio.listFailed', { error: [...new Set(devices.errors)].join('; ') }) : null;
  const firstLoad = devices.loading && sources.length + devices.inputs.length + devices.outputs.length === 0;

  // The session form starts at its title, the settings form at the dialog itself.
  return (
    <SettingsDialogFrame
      title={t('audio.title')}
      description={form === 'session' ? t('audio.intro') : undefined}
      closeLabel={t('common.close')}
      onClose={apply}
      onCancel={cancel}
      initialFocus={(dialog) => (form === 'session' ? dialog.querySelector<HTMLElement>('input') : null)}
      footer={
        <>
          {applyError && (
            <p className={`${styles.outcome} ${styles.bad} ${styles.footerError}`} role="alert">
              {applyError}
            </p>
          )}
          <button type="button" className={ui.secondary} onClick={cancel}>
            {t('common.cancel')}
          </button>
          <button id={TOUR_TARGETS.audioApply} type="button" className={ui.button} onClick={apply}>
            {form === 'session' ? t('audio.applyChanges') : t('audio.saveChanges')}
          </button>
        </>
      }
    >
      {form === 'session' && (
        <div className={styles.fields}>
          <div id={TOUR_TARGETS.audioTitle} className={styles.field}>
            <label htmlFor={id('session-title')} className={styles.label}>
              {t('audio.sessionTitle')}
            </label>
            <input
              id={id('session-title')}
              className={ui.input}
              list={id('history')}
              value={title}
              maxLength={100}
              autoComplete="off"
              placeholder={t('audio.titlePlaceholder')}
              onChange={(e) => setTitle(e.target.value)}
            />
            <datalist id={id('history')}>
              {history.map((h) => (
                <option key={h.title} value={h.title} />
              ))}
            </datalist>
          </div>
          <div className={styles.field}>
            <label htmlFor={id('description')} className={styles.label}>
              {t('audio.description')}
            </label>
            <textarea
              id={id('description')}
              className={`${ui.input} ${styles.textarea}`}
              value={description}
              maxLength={DESCRIPTION_LIMIT}
              rows={3}
              placeholder={t('audio.descriptionPlaceholder')}
              aria-describedby={id('description-count')}
              onChange={(e) => setDescription(e.target.value.slice(0, DESCRIPTION_LIMIT))}
            />
            <span id={id('description-count')} className={styles.count}>
              {t('audio.descriptionCount', { count: description.length })}
            </span>
          </div>
        </div>
      )}

      <div className={styles.toolbar}>
        <p className={ui.muted} role="status">
          {devices.loading ? t('audio.loadingDevices') : ''}
        </p>
        <button type="button" className={ui.secondary} onClick={devices.reload} disabled={devices.loading}>
          <svg width="16" height="16" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
            <path d="M20 12a8 8 0 11-2.34-5.66M20 4v5h-5" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
          </svg>
          {t('audio.refresh')}
        </button>
      </div>

      {reachable === false && (
        <div className={ui.error} role="alert">
          <span>
            <strong>{t('audio.serverUnreachable')}</strong> {t('audio.serverUnreachableHint')}
          </span>
        </div>
      )}
      {listProblem && (
        <div className={ui.error} role="alert">
          <span>{listProblem}</span>
        </div>
      )}

      {sources.length > 0 && (
        <fieldset className={styles.sources}>
          <legend className={styles.label}>{t('audio.source')}</legend>
          <div className={styles.sourceChoices}>
            {sources.map((s) => (
              <label key={s.id} className={styles.sourceChoice}>
                <input type="radio" name={id('mode')} value={s.id} checked={mode === s.id} onChange={() => setWantedMode(s.id)} />
                <span>{KNOWN_SOURCES.includes(s.id) ? t(`audio.sources.${s.id}`) : s.name}</span>
              </label>
            ))}
          </div>
          {needsApp && (
            <div className={styles.field}>
              <label htmlFor={id('app')} className={styles.label}>
                {t('audio.application')}
              </label>
              {devices.applications.length > 0 ? (
                <select
                  id={id('app')}
                  className={ui.input}
                  value={selectedApp?.pid ?? ''}
                  onChange={(e) => {
                    setWantedApp(Number(e.target.value));
                    setApplyError('');
                  }}
                >
                  {devices.applications.map((a) => (
                    <option key={a.pid} value={a.pid}>
                      {appLabel(a)}
                    </option>
                  ))}
                </select>
              ) : (
                <p className={ui.muted}>{devices.loading ? t('audio.loadingDevices') : t('audio.noApplications')}</p>
              )}
            </div>
          )}
        </fieldset>
      )}

      <Section id={TOUR_TARGETS.audioSpeaker} title={t('audio.speaker')} titleId={id('speaker')}>
        {devices.outputs.length > 0 ? (
          <select
            className={ui.input}
            aria-labelledby={id('speaker')}
            value={selectedOutput?.index ?? ''}
            onChange={(e) => setWantedOutput(Number(e.target.value))}
          >
            {devices.outputs.map((d) => (
              <option key={d.index} value={d.index}>
                {d.name}
              </option>
            ))}
          </select>
        ) : (
          <p className={ui.muted}>{firstLoad ? t('audio.loadingDevices') : t('audio.noOutputDevices')}</p>
        )}
        <div className={styles.row}>
          <button
            type="button"
            className={`${styles.iconButton} ${speakerMuted ? styles.muted : ''}`}
            aria-label={speakerMuted ? t('audio.unmuteSpeaker') : t('audio.muteSpeaker')}
            onClick={() => setSpeakerMuted((m) => !m)}
          >
            <SpeakerIcon muted={speakerMuted} />
          </button>
          <label htmlFor={id('volume')} className={ui.srOnly}>
            {t('audio.volume')}
          </label>
          <input
            id={id('volume')}
            className={styles.slider}
            type="range"
            min={0}
            max={100}
            step={1}
            value={levels.volume}
            aria-valuetext={`${levels.volume}%`}
            onChange={(e) => setLevels((l) => ({ ...l, volume: Number(e.target.value) }))}
          />
          <span className={styles.volumeValue} aria-hidden="true">
            {levels.volume}%
          </span>
          <button
            type="button"
            className={`${ui.secondary} ${styles.testButton}`}
            aria-label={t('audio.testSpeaker')}
            aria-busy={speakerBusy}
            disabled={speakerBusy}
            onClick={() => void runSpeakerTest()}
          >
            {speakerBusy ? t('audio.testing') : t('audio.test')}
          </button>
        </div>
        <Outcome outcome={speakerOutcome} text={outcomeText(speakerOutcome)} />
      </Section>

      <Section id={TOUR_TARGETS.audioMic} title={t('audio.microphone')} titleId={id('mic')}>
        {devices.inputs.length > 0 ? (
          <select
            className={ui.input}
            aria-labelledby={id('mic')}
            value={selectedInput?.index ?? ''}
            onChange={(e) => setWantedInput(Number(e.target.value))}
          >
            {devices.inputs.map((d) => (
              <option key={d.index} value={d.index}>
                {d.name}
              </option>
            ))}
          </select>
        ) : (
          <p className={ui.muted}>{firstLoad ? t('audio.loadingDevices') : t('audio.noMicDevices')}</p>
        )}
        <div className={styles.row}>
          <button
            type="button"
            className={`${styles.iconButton} ${micMuted ? styles.muted : ''}`}
            aria-label={micMuted ? t('audio.unmuteMic') : t('audio.muteMic')}
            onClick={() => setMicMuted((m) => !m)}
          >
            <MicIcon muted={micMuted} />
          </button>
          <span className={styles.spacer} />
          <button
            type="button"
            className={`${ui.secondary} ${styles.testButton}`}
            aria-label={t('audio.testMic')}
            aria-busy={micBusy}
            disabled={micBusy}
            onClick={() => void runMicTest()}
          >
            {micBusy ? t('audio.testing') : t('audio.test')}
          </button>
        </div>
        {micBusy && (
          <div className={styles.listening} role="status">
            <span className={styles.pulse} aria-hidden="true" />
            <span>{t('audio.listening')}</span>
            <span className={styles.progress} aria-hidden="true" />
          </div>
        )}
        <Outcome outcome={micOutcome} text={outcomeText(micOutcome)} />
        {layoutIndex !== null && layout && (
          <fieldset className={styles.channels}>
            <legend className={styles.label}>{t('audio.inputChannels')}</legend>
            {layout.loading ? (
              <p className={ui.muted}>{t('audio.loadingChannels')}</p>
            ) : layout.layout && layout.layout.mono_channels.length > 0 ? (
              <div className={styles.channelList}>
                {layout.layout.mono_channels.map((c, _i, all) => (
                  <label key={c.index} className={styles.check}>
                    <input
                      type="checkbox"
                      checked={levels.inputChannels.includes(c.index)}
                      onChange={() => toggleInputChannel(c.index, all.map((x) => x.index))}
                    />
                    <span>{c.label}</span>
                  </label>
                ))}
              </div>
            ) : (
              <p className={ui.muted}>{t('audio.noChannels')}</p>
            )}
          </fieldset>
        )}
      </Section>

      <Section title={t('engines.title')} titleId={id('engines')}>
        <EngineFields
          engines={engines}
          choice={engineChoice}
          onChoose={(stage, name) => setEngineDraft((d) => ({ ...d, [stage]: name }))}
        />
      </Section>

      <Section title={t('audio.advanced')} titleId={id('advanced')}>
        <label className={styles.switchRow}>
          <span>{t('audio.noiseSuppression')}</span>
          <input
            type="checkbox"
            role="switch"
            className={styles.switch}
            checked={levels.noiseSuppression}
            onChange={(e) => setLevels((l) => ({ ...l, noiseSuppression: e.target.checked }))}
          />
        </label>
      </Section>
    </SettingsDialogFrame>
  );
}
