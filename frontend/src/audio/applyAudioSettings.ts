// What "Apply Changes" / "Save changes" writes: the session keys the live page starts from and the
// stored audio settings that the next set-up step reuses.
import { DEFAULT_TITLE, SESSION_KEYS, removeSession, writeAudioSettings, writeSession, type AudioSettings } from '../live/stores';
import { recordTitleUsed } from '../live/titleHistory';

export const DESCRIPTION_LIMIT = 500;

// Modes whose sound comes (partly) from an application.
export const usesApplication = (mode: string | null): boolean => mode === 'application' || mode === 'mixed';
// Modes that capture a microphone; no mode reads as the microphone.
export const usesMicrophone = (mode: string | null): boolean => mode === null || mode === 'microphone' || mode === 'mixed';

export interface AppliedValues {
  settings: AudioSettings;
  // The session form's fields; absent in the settings form.
  session?: { title: string; description: string };
  // The chosen audio-source mode, null when the server listed none (then left as it was).
  mode: string | null;
  app: { pid: number; name: string } | null;
}

const indexText = (i: number | null): string => (i === null ? '' : String(i));

export function applyAudioSettings(v: AppliedValues): void {
  if (v.session) {
    const title = v.session.title.trim();
    writeSession(SESSION_KEYS.sessionTitle, title === '' ? DEFAULT_TITLE : title);
    writeSession(SESSION_KEYS.sessionDescription, v.session.description.trim().slice(0, DESCRIPTION_LIMIT));
    recordTitleUsed(title);
  }
  writeSession(SESSION_KEYS.outputDeviceIndex, indexText(v.settings.outputDeviceIndex));
  writeSession(SESSION_KEYS.deviceIndex, indexText(v.settings.deviceIndex));
  writeSession(SESSION_KEYS.inputChannels, JSON.stringify(v.settings.inputChannels));
  if (v.mode !== null) {
    writeSession(SESSION_KEYS.audioSourceMode, v.mode);
    if (usesApplication(v.mode) && v.app) {
      writeSession(SESSION_KEYS.appPid, String(v.app.pid));
      writeSession(SESSION_KEYS.appName, v.app.name);
    } else if (!usesApplication(v.mode)) {
      removeSession(SESSION_KEYS.appPid);
      removeSession(SESSION_KEYS.appName);
    }
  }
  writeAudioSettings(v.settings);
}
