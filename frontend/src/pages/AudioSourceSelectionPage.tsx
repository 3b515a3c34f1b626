// The audio set-up step before a live session: with stored audio settings it goes straight on to
// the live page; otherwise the Audio Settings dialog asks for them first.
import { useEffect, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { AudioSettingsDialog } from '../audio/AudioSettingsDialog';
import { useAudioDevices } from '../live/devices';
import { DEFAULT_TITLE, SESSION_KEYS, readAudioSettings, readSession, removeSession, writeSession } from '../live/stores';

const LIVE_PAGE = '/dashboard/liveSession';

// Copies the stored device choice into the session keys the live page starts from; false when
// nothing was stored.
function adoptStoredSettings(): boolean {
  const saved = readAudioSettings();
  if (!saved) return false;
  writeSession(SESSION_KEYS.outputDeviceIndex, saved.outputDeviceIndex === null ? '' : String(saved.outputDeviceIndex));
  writeSession(SESSION_KEYS.deviceIndex, saved.deviceIndex === null ? '' : String(saved.deviceIndex));
  writeSession(SESSION_KEYS.inputChannels, JSON.stringify(saved.inputChannels));
  if (!readSession(SESSION_KEYS.sessionTitle)) writeSession(SESSION_KEYS.sessionTitle, DEFAULT_TITLE);
  removeSession(SESSION_KEYS.sessionId);
  return true;
}

function SetupDialog() {
  const navigate = useNavigate();
  const location = useLocation();
  const devices = useAudioDevices();
  const [open, setOpen] = useState(true);

  function close(applied: boolean) {
    setOpen(false);
    if (applied) {
      removeSession(SESSION_KEYS.sessionId);
      navigate(LIVE_PAGE);
    } else if (location.key === 'default') {
      // Opened directly: there is no page to go back to.
      navigate('/dashboard', { replace: true });
    } else {
      navigate(-1);
    }
  }

  return <AudioSettingsDialog form="session" open={open} devices={devices} onClose={close} />;
}

export default function AudioSourceSelectionPage() {
  const navigate = useNavigate();
  const [stored] = useState(() => readAudioSettings() !== null);

  useEffect(() => {
    if (stored && adoptStoredSettings()) navigate(LIVE_PAGE, { replace: true });
  }, [stored, navigate]);

  return stored ? null : <SetupDialog />;
}
