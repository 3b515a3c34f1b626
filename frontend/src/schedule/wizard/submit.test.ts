import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PlatformError, sessionsApi } from '../../lib/livePlatformApi';
import { getTitleHistory } from '../../live/titleHistory';
import { readScheduleMap } from '../localSchedule';
import { EMPTY_FORM, readDraft, writeDraft, type WizardForm } from './rules';
import { scheduleSession } from './submit';

const NOW = new Date(2026, 11, 20, 9, 5, 30).getTime();

const form: WizardForm = {
  ...EMPTY_FORM,
  title: '  Sunday Service  ',
  description: ' Week 3 ',
  scheduledFor: '2026-12-20T19:30',
  selectedLanguages: ['fr-FR', 'fr-CA', 'de-DE', 'yo'],
  gender: 'Female',
  streamMode: 'audio',
};

let create: ReturnType<typeof vi.spyOn>;
let upload: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  create = vi.spyOn(sessionsApi, 'create').mockResolvedValue({ session: { id: 's9', title: 'Sunday Service', languages: [], status: 'pending', created_at: '' }, stream_keys: [] });
  upload = vi.spyOn(sessionsApi, 'uploadThumbnail').mockResolvedValue({ thumbnail_id: 't1' });
});
afterEach(() => localStorage.clear());

describe('scheduling a session', () => {
  it('creates it with the trimmed title and region-less codes without repeats, then keeps the local entries', async () => {
    writeDraft(form);
    const r = await scheduleSession(form, null, NOW);
    expect(r).toEqual({ ok: true, sessionId: 's9', title: 'Sunday Service' });
    expect(upload).not.toHaveBeenCalled();
    expect(create).toHaveBeenCalledWith({ title: 'Sunday Service', languages: ['fr', 'de', 'yo'], thumbnail_id: null, media_mode: 'audio_only' });
    expect(readScheduleMap('start')).toEqual({ s9: new Date(2026, 11, 20, 19, 30).toISOString() });
    expect(readScheduleMap('gender')).toEqual({ s9: 'Female' });
    expect(readScheduleMap('streamMode')).toEqual({ s9: 'audio' });
    expect(readScheduleMap('description')).toEqual({ s9: 'Week 3' });
    expect(getTitleHistory().map((e) => e.title)).toEqual(['Sunday Service']);
    expect(readDraft()).toBeNull();
  });

  it.each([
    ['uploaded', async () => ({ thumbnail_id: 't1' }), 't1'],
    ['refused: no thumbnail', async () => Promise.reject(new PlatformError('[413] too large', 413)), null],
    ['answered without an id: no thumbnail', async () => ({}), null],
  ])('a picked thumbnail %s', async (_what, reply, want) => {
    upload.mockImplementation(reply);
    const file = new Blob(['png'], { type: 'image/png' });
    expect((await scheduleSession({ ...form, streamMode: 'video' }, file, NOW)).ok).toBe(true);
    expect(upload).toHaveBeenCalledWith(file);
    expect(create).toHaveBeenCalledWith(expect.objectContaining({ thumbnail_id: want, media_mode: 'audio_video' }));
  });

  it.each([
    ['the minute before the current one', '2026-12-20T09:04'],
    ['yesterday', '2026-12-19T19:30'],
    ['an unreadable time', '2026-12-20'],
  ])('refuses %s without calling the platform or touching the draft', async (_what, scheduledFor) => {
    writeDraft(form);
    expect(await scheduleSession({ ...form, scheduledFor }, new Blob(['x']), NOW)).toEqual({ ok: false, key: 'errors.pastDate' });
    expect(upload).not.toHaveBeenCalled();
    expect(create).not.toHaveBeenCalled();
    expect(readDraft()).toEqual(form);
  });

  it('accepts the current minute', async () => {
    expect((await scheduleSession({ ...form, scheduledFor: '2026-12-20T09:05' }, null, NOW)).ok).toBe(true);
  });

  it.each([
    ['the platform\'s message', () => Promise.reject(new PlatformError('[403] nope', 403)), { ok: false, key: 'errors.scheduleSession', message: '[403] nope' }],
    ['a failure without a message', () => Promise.reject(new Error('')), { ok: false, key: 'errors.scheduleSession' }],
    ['a reply without a session', async () => ({ stream_keys: [] }), { ok: false, key: 'errors.scheduleSession' }],
  ])('a failed create gives %s and keeps everything local as it was', async (_what, reply, want) => {
    create.mockImplementation(reply as never);
    writeDraft(form);
    expect(await scheduleSession(form, null, NOW)).toEqual(want);
    expect(readScheduleMap('start')).toEqual({});
    expect(getTitleHistory()).toEqual([]);
    expect(readDraft()).toEqual(form);
  });
});
