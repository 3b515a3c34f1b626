// The live session's states (idle, starting, playing, paused) and the main button's start, pause,
// resume and end, with the event channel, the segments and the pipeline's errors.
import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { dashboardApi } from '../../lib/dashboardApi';
import { ApiError, isObject, messageOf } from '../../lib/http';
import { loadInputDevices } from '../devices';
import { isCaptureStopped, useErrorBanner } from '../errorBanner';
import { initialSegments, segmentsReducer, type ChannelMessage } from '../segments';
import { noteServerReachable } from '../serverStatus';
import { buildStartRequest, audioSourceFromSession, type StartRequestInputs } from '../startRequest';
import { SESSION_KEYS, readSession, readSessionInt, writeLanguageSettings, writeSession } from '../stores';
import { useEventChannel } from '../useEventChannel';

export type Phase = 'idle' | 'starting' | 'playing' | 'paused';

// The page's current choices, read when a start request is built.
export type SessionChoices = Omit<StartRequestInputs, 'audio' | 'outputDeviceIndex'>;

export interface SessionControlOptions {
  choices: () => SessionChoices;
  // Called after a first start (not a resume) succeeded.
  onStarted?: () => void;
}

// A failed call that never reached the server tells the reachability watcher at once.
function noteCallFailure(err: unknown) {
  if (!(err instanceof ApiError)) noteServerReachable(false);
}

// With the microphone (alone or mixed) and no capture device chosen, the first listed one is
// taken and remembered. A failed listing leaves the choice empty.
async function ensureCaptureDevice(): Promise<void> {
  const mode = readSession(SESSION_KEYS.audioSourceMode) || 'microphone';
  if (mode !== 'microphone' && mode !== 'mixed') return;
  if (readSessionInt(SESSION_KEYS.deviceIndex) !== null) return;
  const inputs = await loadInputDevices();
  if (inputs.items.length > 0) writeSession(SESSION_KEYS.deviceIndex, String(inputs.items[0].index));
}

export function useSessionControl(opts: SessionControlOptions) {
  const { t } = useTranslation();
  const [phase, setPhaseState] = useState<Phase>('idle');
  const phaseRef = useRef<Phase>('idle');
  const [resuming, setResuming] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [captureStopped, setCaptureStopped] = useState<string | null>(null);
  const [sessionStart, setSessionStart] = useState<number | null>(null);
  const [segments, dispatch] = useReducer(segmentsReducer, initialSegments);
  const errors = useErrorBanner();
  const optsRef = useRef(opts);
  optsRef.current = opts;

  // Running time: whole spans already played plus the current one.
  const played = useRef({ before: 0, since: null as number | null });
  const [, tick] = useReducer((n: number) => n + 1, 0);

  const setPhase = useCallback((next: Phase) => {
    const p = played.current;
    if (phaseRef.current === 'playing' && next !== 'playing' && p.since !== null) {
      p.before += Date.now() - p.since;
      p.since = null;
    }
    if (next === 'playing' && p.since === null) p.since = Date.now();
    phaseRef.current = next;
    setPhaseState(next);
  }, []);

  useEffect(() => {
    if (phase !== 'playing') return;
    const id = setInterval(tick, 1000);
    return () => clearInterval(id);
  }, [phase]);

  const p = played.current;
  const elapsedSeconds = Math.floor((p.before + (p.since === null ? 0 : Date.now() - p.since)) / 1000);

  const onMessage = useCallback(
    (msg: ChannelMessage) => {
      const content = typeof msg.content === 'string' ? msg.content : JSON.stringify(msg.content ?? '');
      if (msg.type === 'transcript' || msg.type === 'translation') {
        dispatch({ type: msg.type, content, at: Date.now() });
      } else if (msg.type === 'error') {
        errors.report(content);
        if (isCaptureStopped(content)) setCaptureStopped(content);
      }
    },
    [errors.report], // eslint-disable-line react-hooks/exhaustive-deps
  );

  useEventChannel({ active: phase === 'playing', onMessage });

  const busy = useRef(false);

  const press = useCallback(async () => {
    const from = phaseRef.current;
    if (busy.current || from === 'starting') return;
    const choices = optsRef.current.choices();
    if (from !== 'playing') {
      writeLanguageSettings({ inputLanguage: choices.inputLanguage, outputLanguages: choices.outputLanguages });
    }
    if (from === 'playing') {
      setPhase('paused');
      dashboardApi.stopTranslation().catch(() => undefined);
      return;
    }
    const resume = from === 'paused';
    busy.current = true;
    setError(null);
    setResuming(resume);
    setPhase('starting');
    try {
      if (!resume) await ensureCaptureDevice();
      const request = buildStartRequest({
        ...choices,
        audio: audioSourceFromSession(),
        outputDeviceIndex: readSessionInt(SESSION_KEYS.outputDeviceIndex),
      });
      let reply: unknown;
      try {
        reply = await dashboardApi.startTranslation(request);
      } catch (err) {
        noteCallFailure(err);
        setError(messageOf(err, resume ? t('live.errors.resume') : t('live.errors.connectApi')));
        setPhase(from);
        return;
      }
      if (isObject(reply) && reply.status === 'success') {
        setCaptureStopped(null);
        if (!resume) setSessionStart((s) => s ?? Date.now());
        setPhase('playing');
        if (!resume) optsRef.current.onStarted?.();
      } else {
        const message = isObject(reply) && typeof reply.message === 'string' && reply.message !== '' ? reply.message : null;
        setError(message ?? (resume ? t('live.errors.resumeSession') : t('live.errors.startSession')));
        setPhase(from);
      }
    } finally {
      busy.current = false;
      setResuming(false);
    }
  }, [setPhase, t]);

  // Ends the session on the server side (when it runs) and returns to idle. The caller shows the
  // summary and tells the platform.
  const end = useCallback(() => {
    const from = phaseRef.current;
    setPhase('idle');
    setCaptureStopped(null);
    if (from === 'playing') dashboardApi.stopTranslation().catch(() => undefined);
  }, [setPhase]);

  return {
    phase,
    resuming,
    error,
    clearError: () => setError(null),
    captureStopped,
    sessionStart,
    elapsedSeconds,
    segments,
    errorBanner: errors,
    press,
    end,
  };
}

export type SessionControl = ReturnType<typeof useSessionControl>;
