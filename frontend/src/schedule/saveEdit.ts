// Saving the edit dialog: a video's title and start go to the platform; a session's title goes to
// the platform and its start and description stay in this installation's local maps.
import { i18n } from '../i18n';
import { scheduledContentApi, sessionsApi } from '../lib/livePlatformApi';
import { recordTitleUsed } from '../live/titleHistory';
import { isAllowedTime } from './editRules';
import { parseLocalInput } from './wizard/rules';
import type { ScheduleRow } from './items';
import { removeScheduleEntry, writeScheduleEntry } from './localSchedule';

export interface EditValues {
  title: string;
  description: string;
  scheduledFor: string; // the local date-time field's value
}

export function canSave(values: Pick<EditValues, 'title'>): boolean {
  return values.title.trim() !== '';
}

// 'refused' (nothing sent, nothing stored) when the title is blank or the time is earlier than
// the row allows; 'saved' otherwise. A failed request throws an Error whose message is the text
// to show.
export async function saveScheduleEdit(row: ScheduleRow, values: EditValues, now: Date = new Date()): Promise<'saved' | 'refused'> {
  const at = parseLocalInput(values.scheduledFor);
  if (!canSave(values) || at === null || !isAllowedTime(row.kind, values.scheduledFor, now)) return 'refused';
  const title = values.title.trim();
  const scheduledAt = at.toISOString();
  recordTitleUsed(title);
  try {
    if (row.kind === 'video') await scheduledContentApi.update(row.id, { title, scheduled_at: scheduledAt });
    else await sessionsApi.update(row.id, { title });
  } catch (e) {
    const message = e instanceof Error ? e.message : '';
    throw new Error(message || i18n.t('errors.saveChanges'));
  }
  if (row.kind === 'session') {
    writeScheduleEntry('start', row.id, scheduledAt);
    const description = values.description.trim();
    if (description) writeScheduleEntry('description', row.id, description);
    else removeScheduleEntry('description', row.id);
  }
  return 'saved';
}
