// The Audio Settings dialog: session form (audio set-up step) and settings form (side menu, live page).
import type { AudioDevices } from '../live/devices';

export interface AudioSettingsDialogProps {
  form: 'session' | 'settings';
  open: boolean;
  devices: AudioDevices; // from useAudioDevices() of the page that holds the dialog
  onClose: (applied: boolean) => void;
}

export function AudioSettingsDialog(props: AudioSettingsDialogProps) {
  void props;
  return null;
}
