// "Schedule session": the platform session is created, then what the platform does not keep (the
// start, voice, stream mode and description) is written to this installation's local maps.
import { isObject } from '../../lib/http';
import { sessionsApi } from '../../lib/livePlatformApi';
import { platformLanguageCodes } from '../../live/page/rules';
import { recordTitleUsed } from '../../live/titleHistory';
import { writeScheduleEntry } from '../localSchedule';
import { deleteDraft, parseLocalInput, startOfMinute, type WizardForm } from './rules';

// What the platform is told about the picture the session will carry.
const MEDIA_MODE = { video: 'audio_video', audio: 'audio_only' } as const;

export type ScheduleOutcome =
  | { ok: true; sessionId: string; title: string }
  // `key`: a catalogue text to show; `message`: the platform's own words
  | { ok: false; key: string; message?: string };

export async function scheduleSession(form: WizardForm, thumbnail: Blob | null, now: number = Date.now()): Promise<ScheduleOutcome> {
  const start = parseLocalInput(form.scheduledFor);
  if (start === null || start.getTime() < startOfMinute(now)) return { ok: false, key: 'errors.pastDate' };

  let thumbnailId: string | null = null;
  if (thumbnail) {
    try {
      const up: unknown = await sessionsApi.uploadThumbnail(thumbnail);
      if (isObject(up) && typeof up.thumbnail_id === 'string' && up.thumbnail_id !== '') thumbnailId = up.thumbnail_id;
    } catch {
      thumbnailId = null; // the session goes ahead without a picture
    }
  }

  const title = form.title.trim();
  let id: string;
  try {
    const reply: unknown = await sessionsApi.create({
      title,
      languages: platformLanguageCodes(form.selectedLanguages),
      thumbnail_id: thumbnailId,
      media_mode: MEDIA_MODE[form.streamMode],
    });
    const session = isObject(reply) && isObject(reply.session) ? reply.session : null;
    if (!session || typeof session.id !== 'string' || session.id === '') return { ok: false, key: 'errors.scheduleSession' };
    id = session.id;
  } catch (e) {
    const message = e instanceof Error ? e.message : '';
    return message ? { ok: false, key: 'errors.scheduleSession', message } : { ok: false, key: 'errors.scheduleSession' };
  }

  recordTitleUsed(title);
  writeScheduleEntry('start', id, start.toISOString());
  writeScheduleEntry('gender', id, form.gender);
  writeScheduleEntry('streamMode', id, form.streamMode);
  writeScheduleEntry('description', id, form.description.trim());
  deleteDraft();
  return { ok: true, sessionId: id, title };
}
