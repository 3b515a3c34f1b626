// The Audio Settings dialog in its settings form, with the device lists it needs; mounted only
// while it is open so that other pages do not keep asking for devices.
import { useAudioDevices } from '../live/devices';
import { AudioSettingsDialog } from './AudioSettingsDialog';

export default function SettingsDialogHost({ onClose }: { onClose: () => void }) {
  const devices = useAudioDevices();
  return <AudioSettingsDialog form="settings" open devices={devices} onClose={onClose} />;
}
