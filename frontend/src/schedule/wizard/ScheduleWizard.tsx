// Stand-in until the scheduling wizard lands: a dialog that only closes.
import { SettingsDialogFrame } from '../../components/SettingsDialogFrame';
import type { ScheduleRow } from '../items';

export function ScheduleWizard(props: { open: boolean; onClose(): void; rows: ScheduleRow[]; onScheduled(): void }) {
  if (!props.open) return null;
  return (
    <SettingsDialogFrame title="New scheduled session" closeLabel="Close" onClose={props.onClose} onCancel={props.onClose} footer={null}>
      <p />
    </SettingsDialogFrame>
  );
}
