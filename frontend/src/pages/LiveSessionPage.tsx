// The live session: languages, voice, the platform session and its stream destinations, the main
// button that starts, pauses, resumes and ends interpretation, and the live output.
import { useCallback, useEffect, useId, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate, useSearchParams } from 'react-router';
import { AudioSettingsDialog } from '../audio/AudioSettingsDialog';
import ui from '../components/ui.module.css';
import { dashboardApi } from '../lib/dashboardApi';
import { isObject } from '../lib/http';
import { sessionsApi } from '../lib/livePlatformApi';
import { STORE_KEYS, readLiveMode, writeString, type LiveMode } from '../lib/storage';
import { LiveOutput, liveOutputCodes } from '../live/LiveOutput';
import { SessionSummary } from '../live/SessionSummary';
import { loadLanguages, useAudioDevices, type Language } from '../live/devices';
import { formatSummaryDuration } from '../live/format';
import { AudioDevicesCard } from '../live/page/AudioDevicesCard';
import { LanguageFields } from '../live/page/LanguageFields';
import { LeaveGuard } from '../live/page/LeaveGuard';
import { MainControl } from '../live/page/MainControl';
import { CaptureStoppedNotice, PipelineErrorBanner, ServerDownNotice, Toast } from '../live/page/Notices';
import { PlatformCard } from '../live/page/PlatformCard';
import { Switch } from '../live/page/Switch';
import { TranslationOptions } from '../live/page/TranslationOptions';
import s from '../live/page/live.module.css';
import {
  activeStreams,
  applyIngest,
  chooseInput,
  ingestList,
  matchPlatformLanguages,
  platformLanguageCodes,
  scheduledDescription,
  scheduledGender,
  splitStreamUrl,
  srtTargets,
  srtToStart,
  swapLanguages,
  type StreamDetails,
} from '../live/page/rules';
import { useSessionControl } from '../live/page/useSessionControl';
import { useStableHandler } from '../live/page/useStableHandler';
import { EnginesCard } from '../engines/EnginesCard';
import { languageNotes } from '../engines/engines';
import { unservedNote } from '../engines/EngineFields';
import { useEngines } from '../engines/useEngines';
import { useServerStatus } from '../live/serverStatus';
import type { Gender, SrtDestination } from '../live/startRequest';
import {
  DEFAULT_TITLE,
  SESSION_KEYS,
  readLanguageSettings,
  readSession,
  readSessionInt,
  removeSession,
  writeSession,
} from '../live/stores';
import { recordTitleUsed } from '../live/titleHistory';
import { TOUR_TARGETS } from '../tour/steps';

export const JOINED_TOAST_MS = 2500;
export const PLATFORM_SWITCH_DELAY_MS = 2000;
// Addresses typed while playing settle this long before the SRT outputs are started, so a
// half-typed address is not streamed to.
export const SRT_SETTLE_MS = 400;

interface EntryState {
  addressSessionId: string | null;
  mode: LiveMode;
  input: string | null;
  outputs: string[];
  title: string;
  description: string;
}

function readEntryState(addressSessionId: string | null): EntryState {
  if (addressSessionId) writeSession(SESSION_KEYS.sessionId, addressSessionId);
  const settings = readLanguageSettings();
  const storedOutput = readSession(SESSION_KEYS.outputLanguage);
  const input = settings?.inputLanguage ?? (readSession(SESSION_KEYS.inputLanguage) || null);
  let outputs: string[] = [];
  if (settings && settings.outputLanguages.length > 0) outputs = settings.outputLanguages;
  else if (storedOutput) outputs = [storedOutput];
  return {
    addressSessionId,
    mode: addressSessionId ? 'stream' : readLiveMode(),
    input,
    outputs: outputs.filter((c) => c !== input),
    title: readSession(SESSION_KEYS.sessionTitle) ?? '',
    description: readSession(SESSION_KEYS.sessionDescription) ?? '',
  };
}

interface Summary {
  duration: string;
  audioSource: string;
  languagePair: string;
  playbackUrl: string | null;
}

export default function LiveSessionPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const [entry] = useState(() => readEntryState(params.get('sessionId') || null));
  const [openedAt] = useState(() => Date.now());
  const server = useServerStatus();
  const devices = useAudioDevices();
  const engines = useEngines();
  const modeHintId = useId();

  const [mode, setMode] = useState<LiveMode>(entry.mode);
  const [languages, setLanguages] = useState<Language[]>([]);
  const [languagesLoaded, setLanguagesLoaded] = useState(false);
  const [input, setInput] = useState<string | null>(entry.input);
  const [outputs, setOutputs] = useState<string[]>(entry.outputs);
  const [title, setTitle] = useState(entry.title);
  const [description, setDescription] = useState(entry.description);
  const [gender, setGender] = useState<Gender>('auto');
  const [music, setMusic] = useState(false);
  const [platformOn, setPlatformOn] = useState(false);
  const [srt, setSrt] = useState<Record<string, SrtDestination>>({});
  const [details, setDetails] = useState<StreamDetails | null>(null);
  const [fetchingIngest, setFetchingIngest] = useState(false);
  const [platformSessionId, setPlatformSessionId] = useState<string | null>(null);
  const [adopting, setAdopting] = useState(entry.addressSessionId !== null);
  const [creating, setCreating] = useState(false);
  const [thumbFile, setThumbFile] = useState<File | null>(null);
  const [thumbUrl, setThumbUrl] = useState<string | null>(null);
  const [toast, setToast] = useState<string | null>(null);
  const [summary, setSummary] = useState<Summary | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [deviceChoiceRev, setDeviceChoiceRev] = useState(0);

  // The latest choices, for callbacks that run after an await.
  const latest = useRef({ input, outputs, mode, platformOn, srt, gender, platformSessionId, engines: engines.choice });
  latest.current = { input, outputs, mode, platformOn, srt, gender, platformSessionId, engines: engines.choice };

  const control = useSessionControl({
    choices: () => {
      const c = latest.current;
      return {
        mode: c.mode,
        inputLanguage: c.input,
        outputLanguages: c.outputs,
        platformSwitch: c.platformOn,
        srt: c.srt,
        gender: c.gender,
        engines: c.engines,
      };
    },
    onStarted: () => {
      const id = latest.current.platformSessionId;
      if (id) sessionsApi.update(id, { status: 'live' }).catch(() => undefined);
    },
  });
  const { phase } = control;
  const playing = phase === 'playing';

  // Language list, again whenever the control server comes back.
  useEffect(() => {
    let gone = false;
    void loadLanguages().then((list) => {
      if (gone || (list.error !== null && list.items.length === 0)) return;
      setLanguages(list.items);
      setLanguagesLoaded(true);
    });
    return () => {
      gone = true;
    };
  }, [server.generation]);

  // A scheduled session just joined from the dashboard is announced once.
  useEffect(() => {
    const joined = readSession(SESSION_KEYS.joinedScheduleTitle);
    if (joined === null) return;
    removeSession(SESSION_KEYS.joinedScheduleTitle);
    setToast(t('live.joined', { title: joined.trim() || t('live.untitledSession') }));
  }, [t]);
  useEffect(() => {
    if (toast === null) return;
    const id = setTimeout(() => setToast(null), JOINED_TOAST_MS);
    return () => clearTimeout(id);
  }, [toast]);

  // The platform session named in the address is adopted once the languages are known.
  const adoptTried = useRef(false);
  useEffect(() => {
    const id = entry.addressSessionId;
    if (!id || adoptTried.current || !languagesLoaded) return;
    adoptTried.current = true;
    void (async () => {
      try {
        const session: unknown = await sessionsApi.get(id);
        if (!isObject(session)) return;
        const codes = Array.isArray(session.languages) ? session.languages.filter((c): c is string => typeof c === 'string') : [];
        const outs = matchPlatformLanguages(codes, languages);
        setOutputs(outs);
        if (outs.length > 0) writeSession(SESSION_KEYS.outputLanguage, outs[0]);
        const g = scheduledGender(id);
        if (g) setGender(g);
        const desc = scheduledDescription(id);
        if (desc !== null) {
          setDescription(desc);
          writeSession(SESSION_KEYS.sessionDescription, desc);
        }
        if (typeof session.title === 'string') {
          setTitle(session.title);
          writeSession(SESSION_KEYS.sessionTitle, session.title);
        }
        setPlatformSessionId(id);
        if (typeof session.thumbnail_id === 'string' && session.thumbnail_id !== '') {
          sessionsApi
            .getThumbnailUrl(id)
            .then((r: unknown) => {
              if (isObject(r) && typeof r.thumbnail_url === 'string' && r.thumbnail_url !== '') setThumbUrl(r.thumbnail_url);
            })
            .catch(() => undefined);
        }
      } catch {
        // the page stays as it is
      } finally {
        setAdopting(false);
      }
    })();
  }, [entry.addressSessionId, languagesLoaded, languages]);

  // With a platform session: start once by itself, and turn the platform switch on after 2 s.
  const autoStarted = useRef(false);
  useEffect(() => {
    if (!platformSessionId || autoStarted.current || outputs.length === 0 || phase !== 'idle') return;
    autoStarted.current = true;
    void control.press();
  }, [platformSessionId, outputs.length, phase, control.press]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!platformSessionId || latest.current.platformOn) return;
    const id = setTimeout(() => setPlatformOn(true), PLATFORM_SWITCH_DELAY_MS);
    return () => clearTimeout(id);
  }, [platformSessionId]);

  // Switch on with a platform session: its ingest addresses fill the stream details and the
  // empty SRT addresses.
  useEffect(() => {
    if (!platformOn || !platformSessionId) return;
    let gone = false;
    setFetchingIngest(true);
    sessionsApi
      .getIngestUrls(platformSessionId)
      .then((reply: unknown) => {
        if (gone) return;
        const list = ingestList(reply);
        const video = list.find((e) => e.type === 'video');
        if (video) setDetails(splitStreamUrl(video.srt_url));
        setSrt((prev) => applyIngest(list, latest.current.outputs, prev).srt);
      })
      .catch(() => undefined)
      .finally(() => {
        if (!gone) setFetchingIngest(false);
      });
    return () => {
      gone = true;
      setFetchingIngest(false);
    };
  }, [platformOn, platformSessionId]);

  // While playing with the switch on, every output with an address streams.
  const targets = useMemo(() => (platformOn && mode === 'stream' ? srtTargets(outputs, srt) : []), [platformOn, mode, outputs, srt]);
  const targetsKey = JSON.stringify(targets);
  useEffect(() => {
    if (!playing || targets.length === 0) return;
    let gone = false;
    const timer = setTimeout(() => {
      void (async () => {
        let active: string[];
        try {
          active = activeStreams(await dashboardApi.getSrtStatus());
        } catch {
          return;
        }
        if (gone) return;
        for (const target of srtToStart(targets, active)) {
          dashboardApi.startSrtStream(target.language, target.url, target.passphrase).catch(() => undefined);
        }
      })();
    }, SRT_SETTLE_MS);
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [playing, targetsKey]); // eslint-disable-line react-hooks/exhaustive-deps

  // Music follows the switch while playing, and is sent each time playing begins.
  useEffect(() => {
    if (playing) dashboardApi.setMusicMode(music).catch(() => undefined);
  }, [playing, music]);

  const sessionLocked = phase !== 'idle' || platformSessionId !== null || entry.addressSessionId !== null;

  const changeMode = (next: LiveMode) => {
    if (sessionLocked) return;
    setMode(next);
    writeString('local', STORE_KEYS.liveMode, next);
    if (next === 'conversation') setPlatformOn(false);
  };

  const changeOutputs = (next: string[]) => {
    setOutputs(next);
    if (next.length > 0) writeSession(SESSION_KEYS.outputLanguage, next[0]);
    else removeSession(SESSION_KEYS.outputLanguage);
  };

  const changeInput = (code: string) => {
    const next = chooseInput({ input, outputs }, code);
    setInput(next.input);
    writeSession(SESSION_KEYS.inputLanguage, code);
    if (next.outputs.length !== outputs.length) changeOutputs(next.outputs);
  };

  const swap = () => {
    const next = swapLanguages({ input, outputs });
    if (next.input === input) return;
    setInput(next.input);
    if (next.input) writeSession(SESSION_KEYS.inputLanguage, next.input);
    changeOutputs(next.outputs);
  };

  const changeTitle = (v: string) => {
    setTitle(v);
    writeSession(SESSION_KEYS.sessionTitle, v);
  };
  const changeDescription = (v: string) => {
    setDescription(v);
    writeSession(SESSION_KEYS.sessionDescription, v);
  };

  // A picked image is previewed from memory; the address is released when replaced.
  const pickThumbnail = (file: File | null) => {
    setThumbFile(file);
    setThumbUrl((old) => {
      if (old?.startsWith('blob:')) URL.revokeObjectURL(old);
      if (!file) return null;
      return typeof URL.createObjectURL === 'function' ? URL.createObjectURL(file) : null;
    });
  };

  const createSession = async () => {
    if (creating || platformSessionId) return;
    recordTitleUsed(title);
    const codes = platformLanguageCodes(outputs);
    if (codes.length === 0) return;
    setCreating(true);
    try {
      let thumbnailId: string | null = null;
      if (thumbFile) {
        try {
          const up: unknown = await sessionsApi.uploadThumbnail(thumbFile);
          if (isObject(up) && typeof up.thumbnail_id === 'string') thumbnailId = up.thumbnail_id;
        } catch {
          thumbnailId = null;
        }
      }
      const reply: unknown = await sessionsApi.create({
        title: readSession(SESSION_KEYS.sessionTitle) || DEFAULT_TITLE,
        languages: codes,
        thumbnail_id: thumbnailId,
        media_mode: 'audio_video',
      });
      const session = isObject(reply) && isObject(reply.session) ? reply.session : null;
      if (!session || typeof session.id !== 'string' || session.id === '') return;
      const id = session.id;
      writeSession(SESSION_KEYS.sessionId, id);
      writeSession(SESSION_KEYS.streamKeys, JSON.stringify(isObject(reply) && Array.isArray(reply.stream_keys) ? reply.stream_keys : []));
      setPlatformSessionId(id);
      sessionsApi.update(id, { status: 'live' }).catch(() => undefined);
    } catch {
      // creating fails silently; the button can be pressed again
    } finally {
      setCreating(false);
    }
  };

  // What the Audio Devices card and the summary show.
  const micLine = useMemo(() => readSession(SESSION_KEYS.appName) || t('live.microphone'), [t, deviceChoiceRev]); // eslint-disable-line react-hooks/exhaustive-deps
  const speakerLine = useMemo(() => {
    const index = readSessionInt(SESSION_KEYS.outputDeviceIndex);
    return index === null ? null : (devices.outputs.find((d) => d.index === index)?.name ?? null);
  }, [devices.outputs, deviceChoiceRev]);

  // The summary's language pair is the Live Output header's two codes.
  const languagePair = liveOutputCodes(input, outputs[0] ?? null).join('-');

  const endSession = useCallback(() => {
    control.end();
    const id = latest.current.platformSessionId;
    setSummary({
      duration: formatSummaryDuration(control.sessionStart === null ? null : Date.now() - control.sessionStart),
      audioSource: micLine,
      languagePair,
      playbackUrl: null,
    });
    removeSession(SESSION_KEYS.sessionId);
    setPlatformSessionId(null);
    if (!id) return;
    void (async () => {
      await sessionsApi.update(id, { status: 'ended' }).catch(() => undefined);
      try {
        const r: unknown = await sessionsApi.getPlaybackUrl(id);
        if (isObject(r) && typeof r.playback_url === 'string' && r.playback_url !== '') {
          const url = r.playback_url;
          setSummary((sm) => sm && { ...sm, playbackUrl: url });
        }
      } catch {
        // no playback address
      }
    })();
  }, [control.end, control.sessionStart, micLine, languagePair]); // eslint-disable-line react-hooks/exhaustive-deps

  const stream = mode === 'stream';

  // Languages the chosen engines cannot serve are marked in the pickers.
  const { lists: engineLists, choice: engineChoice } = engines;
  const engineKey = JSON.stringify(engineChoice);
  const notes = useMemo(
    () => languageNotes(languages.map((l) => l.code), engineLists, engineChoice, input, (u) => unservedNote(u, t)),
    [languages, engineLists, engineKey, input, t], // eslint-disable-line react-hooks/exhaustive-deps
  );

  // Stable handlers for the memoised cards (a flood of transcripts re-renders the counter and the
  // list, not the forms).
  const onTitle = useStableHandler(changeTitle);
  const onDescription = useStableHandler(changeDescription);
  const onThumbnail = useStableHandler(pickThumbnail);
  const onInput = useStableHandler(changeInput);
  const onOutputs = useStableHandler(changeOutputs);
  const onSwap = useStableHandler(swap);
  const onSrt = useStableHandler((code: string, d: SrtDestination) => setSrt((prev) => ({ ...prev, [code]: d })));
  const onPress = useStableHandler(() => void control.press());
  const onOpenSettings = useStableHandler(() => setSettingsOpen(true));

  return (
    <div className={s.page}>
      <LeaveGuard active={playing} />
      <header className={s.header}>
        <h1 className={s.pageTitle}>{t('live.title')}</h1>
        <div className={s.headerControls}>
          <div className={s.field}>
            <fieldset id={TOUR_TARGETS.mode} className={s.segmented} disabled={sessionLocked} aria-describedby={sessionLocked ? modeHintId : undefined}>
              <legend className={ui.srOnly}>{t('live.mode')}</legend>
              {(['stream', 'conversation'] as const).map((m) => (
                <label key={m}>
                  <input type="radio" name="live-mode" value={m} checked={mode === m} disabled={sessionLocked} onChange={() => changeMode(m)} />
                  {m === 'stream' ? t('live.modeStream') : t('live.modeConversation')}
                </label>
              ))}
            </fieldset>
            {sessionLocked && (
              <span id={modeHintId} className={s.hint}>
                {t('live.modeLocked')}
              </span>
            )}
          </div>
          <Switch id={TOUR_TARGETS.mediaMode} label={t('live.music')} checked={music} onChange={setMusic} />
        </div>
      </header>

      {server.reachable === false && <ServerDownNotice />}
      {control.errorBanner.banner && <PipelineErrorBanner banner={control.errorBanner.banner} onDismiss={control.errorBanner.dismiss} />}
      {adopting && (
        <p className={ui.muted} role="status">
          {t('live.loadingSession')}
        </p>
      )}

      <div className={s.grid}>
        <div className={s.column}>
          <section id={TOUR_TARGETS.translations} className={s.card} aria-labelledby="live-translations">
            <h2 id="live-translations" className={s.cardTitle}>
              {t('live.translations')}
            </h2>
            <p className={s.counter}>
              <span className={s.counterValue}>{control.segments.translatedCount}</span>
              <span className={ui.muted}>{t('live.thisSession')}</span>
            </p>
          </section>

          {stream && (
            <TranslationOptions
              id={TOUR_TARGETS.streamDetails}
              title={title}
              description={description}
              onTitle={onTitle}
              onDescription={onDescription}
              thumbnailUrl={thumbUrl}
              thumbnailLocked={platformSessionId !== null}
              onThumbnail={onThumbnail}
            />
          )}

          <LanguageFields
            id={TOUR_TARGETS.languages}
            languages={languages}
            input={input}
            outputs={outputs}
            onInput={onInput}
            onOutputs={onOutputs}
            onSwap={onSwap}
            notes={notes}
          />

          <EnginesCard id="live-engines" engines={engines} />

          <div className={s.card}>
            <fieldset id={TOUR_TARGETS.voice} className={s.fieldset}>
              <legend className={s.label}>{t('live.gender')}</legend>
              <div className={s.segmented}>
                {(['auto', 'male', 'female'] as const).map((g) => (
                  <label key={g}>
                    <input type="radio" name="live-gender" value={g} checked={gender === g} onChange={() => setGender(g)} />
                    {t(`live.genderOptions.${g}`)}
                  </label>
                ))}
              </div>
            </fieldset>
            {stream && (
              <button
                id={TOUR_TARGETS.createSession}
                type="button"
                className={ui.button}
                disabled={creating || platformSessionId !== null || outputs.length === 0}
                onClick={() => void createSession()}
              >
                {platformSessionId !== null ? (
                  <>
                    <span aria-hidden="true">✓</span> {t('live.sessionReady')}
                  </>
                ) : creating ? (
                  t('live.creating')
                ) : (
                  t('live.createSession')
                )}
              </button>
            )}
          </div>

          {stream && (
            <PlatformCard
              switchId={TOUR_TARGETS.platformLive}
              on={platformOn}
              onSwitch={setPlatformOn}
              details={details}
              outputs={outputs}
              srt={srt}
              fetching={fetchingIngest}
              onSrt={onSrt}
            />
          )}
        </div>

        <div className={`${s.column} ${s.side}`}>
          {control.captureStopped !== null && playing && <CaptureStoppedNotice reason={control.captureStopped} onEnd={endSession} />}
          <MainControl
            id={TOUR_TARGETS.mainButton}
            mode={mode}
            phase={phase}
            resuming={control.resuming}
            outputCount={outputs.length}
            elapsedSeconds={control.elapsedSeconds}
            captureStopped={control.captureStopped !== null}
            error={control.error}
            onDismissError={control.clearError}
            onPress={onPress}
            onEnd={endSession}
          />
          <AudioDevicesCard
            id={TOUR_TARGETS.audioDevices}
            micLine={micLine}
            speakerLine={speakerLine}
            onOpenSettings={onOpenSettings}
          />
        </div>
      </div>

      <LiveOutput
        segments={control.segments.segments}
        playing={playing}
        mode={mode}
        inputCode={input}
        outputCode={outputs[0] ?? null}
        openedAt={openedAt}
        sessionStart={control.sessionStart}
      />

      <AudioSettingsDialog
        form="settings"
        open={settingsOpen}
        devices={devices}
        onClose={() => {
          setSettingsOpen(false);
          setDeviceChoiceRev((n) => n + 1);
        }}
      />

      {summary && (
        <SessionSummary
          duration={summary.duration}
          audioSource={summary.audioSource}
          languagePair={summary.languagePair}
          playbackUrl={summary.playbackUrl}
          segments={control.segments.segments}
          sessionStart={control.sessionStart}
          onClose={() => navigate('/dashboard')}
        />
      )}
      {toast && <Toast text={toast} />}
    </div>
  );
}
