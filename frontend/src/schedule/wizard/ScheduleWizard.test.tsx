import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../i18n';
import { dashboardApi } from '../../lib/dashboardApi';
import { PlatformError, sessionsApi } from '../../lib/livePlatformApi';
import type { ScheduleRow } from '../items';
import { readScheduleMap } from '../localSchedule';
import { EMPTY_FORM, formatWhen, toLocalInput, writeDraft } from './rules';
import { ScheduleWizard, type ScheduleWizardProps } from './ScheduleWizard';

const LANGUAGES = [
  { code: 'en-US', name: 'English' },
  { code: 'fr-FR', name: 'French' },
  { code: 'es-ES', name: 'Spanish' },
  { code: 'fr-CA', name: 'French (Canada)' },
  { code: 'yo-NG', name: 'Yoruba' },
];

// Two days ahead at 10:00 local time, as the date-time field shows it.
const START = (() => {
  const d = new Date(Date.now() + 2 * 86_400_000);
  d.setHours(10, 0, 0, 0);
  return d;
})();
const START_VALUE = toLocalInput(START);

const existing = (minutes: number, over: Partial<ScheduleRow> = {}): ScheduleRow => ({
  id: 'old',
  kind: 'session',
  title: 'Morning prayer',
  languages: ['fr'],
  status: 'scheduled',
  createdAt: null,
  scheduledAt: new Date(START.getTime() + minutes * 60_000).toISOString(),
  description: null,
  thumbnailUrl: null,
  ...over,
});

function show(props: Partial<ScheduleWizardProps> = {}) {
  const all: ScheduleWizardProps = { open: true, onClose: vi.fn(), onScheduled: vi.fn(), rows: [], ...props };
  const i18n = createI18n('en');
  const view = render(
    <I18nextProvider i18n={i18n}>
      <ScheduleWizard {...all} />
    </I18nextProvider>,
  );
  const rerender = (next: Partial<ScheduleWizardProps>) =>
    view.rerender(
      <I18nextProvider i18n={i18n}>
        <ScheduleWizard {...all} {...next} />
      </I18nextProvider>,
    );
  return { ...all, rerender };
}

const wizard = () => screen.getByRole('dialog', { name: 'New scheduled session' });
const title = () => screen.getByRole('combobox', { name: 'Title' }) as HTMLInputElement;
const when = () => screen.getByLabelText('Scheduled date & time') as HTMLInputElement;
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const section = (heading: string) => screen.getByRole('heading', { name: heading }).closest('section')!;
const suggestedChip = (name: string) => within(section('Suggested languages')).getByRole('button', { name });
const listedChip = (name: string) => within(section('All languages')).getByRole('button', { name });

function fillDetails(text = 'Sunday Service', value = START_VALUE) {
  fireEvent.change(title(), { target: { value: text } });
  fireEvent.change(when(), { target: { value } });
}

beforeEach(() => {
  vi.spyOn(dashboardApi, 'getLanguages').mockResolvedValue({ languages: LANGUAGES });
});
afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe('opening and closing', () => {
  it('is a labelled dialog that starts from the saved draft with the focus in the title', async () => {
    writeDraft({ ...EMPTY_FORM, title: 'From the draft', scheduledFor: START_VALUE, gender: 'Male' });
    show();
    expect(wizard().getAttribute('aria-modal')).toBe('true');
    expect(title().value).toBe('From the draft');
    expect(document.activeElement).toBe(title());
    expect(when().value).toBe(START_VALUE);
    expect((screen.getByRole('radio', { name: 'Male' }) as HTMLInputElement).checked).toBe(true);
    expect(screen.getByText('Step 1 of 3')).toBeTruthy();
    expect(screen.getByText('14/100')).toBeTruthy();
    expect(within(screen.getByRole('list', { name: 'Steps' })).getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      '1Schedule details',
      '2Choose languages',
      '3Review',
      '4Confirm',
    ]);
  });

  it('gives the focus back to what had it when it closes, and moves it to each new step', () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const { rerender } = show();
    expect(document.activeElement).toBe(title());
    fillDetails();
    fireEvent.click(button('Continue to languages'));
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Choose languages' }));
    rerender({ open: false });
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it('renders nothing while closed', () => {
    show({ open: false });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('Save draft keeps the form and closes; Escape closes without saving', () => {
    const { onClose } = show();
    fillDetails('Draft me');
    fireEvent.click(button('Tuesday'));
    fireEvent.click(button('Save draft'));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(JSON.parse(localStorage.getItem('vernalux_schedule_draft') ?? 'null')).toMatchObject({
      title: 'Draft me',
      scheduledFor: START_VALUE,
      repeatDays: [2],
    });
    fireEvent.change(title(), { target: { value: 'Changed' } });
    fireEvent.keyDown(wizard(), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(JSON.parse(localStorage.getItem('vernalux_schedule_draft') ?? 'null').title).toBe('Draft me');
  });

  it('continuing needs a title and a start from the opening minute on', () => {
    show();
    const next = () => button('Continue to languages');
    expect(next().disabled).toBe(true);
    fillDetails('  ', START_VALUE);
    expect(next().disabled).toBe(true);
    fillDetails('Talk', toLocalInput(new Date(Date.now() - 2 * 60_000)));
    expect(next().disabled).toBe(true);
    expect(screen.getByText("Please choose a date and time that hasn't already passed.")).toBeTruthy();
    fillDetails('Talk', START_VALUE);
    expect(next().disabled).toBe(false);
  });
});

describe('the overlap check', () => {
  const overlapDialog = () => screen.queryByRole('dialog', { name: 'Overlapping schedule' });

  it('asks when the new start is less than an hour from an item, on leaving the field and on continuing', () => {
    show({ rows: [existing(30)] });
    fillDetails();
    act(() => {
      when().focus();
      when().blur(); // the focus goes nowhere
    });
    const d = overlapDialog()!;
    expect(d.textContent).toContain(
      `This time is close to another scheduled session, “Morning prayer”, set for ${formatWhen(new Date(START.getTime() + 30 * 60_000), 'en')}. What would you like to do?`,
    );
    // Escape dismisses only the inner dialog; continuing asks again.
    fireEvent.keyDown(d, { key: 'Escape' });
    expect(overlapDialog()).toBeNull();
    expect(document.activeElement).toBe(when());
    fireEvent.click(button('Continue to languages'));
    fireEvent.click(within(overlapDialog()!).getByRole('button', { name: 'Keep both, continue' }));
    expect(screen.getByText('Step 2 of 3')).toBeTruthy();
    // Kept: going back and on again does not ask for the same start.
    fireEvent.click(button('Back'));
    fireEvent.click(button('Continue to languages'));
    expect(overlapDialog()).toBeNull();
  });

  it.each([
    ['61 minutes away', [existing(61)]],
    ['an ended item', [existing(10, { status: 'ended' })]],
  ])('does not ask for %s', (_what, rows) => {
    show({ rows });
    fillDetails();
    fireEvent.blur(when());
    fireEvent.click(button('Continue to languages'));
    expect(overlapDialog()).toBeNull();
    expect(screen.getByText('Step 2 of 3')).toBeTruthy();
  });

  it('ends the other session: its entries go, and continuing no longer asks', async () => {
    localStorage.setItem('vernalux_scheduled_sessions', JSON.stringify({ old: existing(30).scheduledAt }));
    let finish!: () => void;
    const del = vi.spyOn(sessionsApi, 'delete').mockImplementation(() => new Promise<void>((r) => (finish = r)));
    show({ rows: [existing(-45)] });
    fillDetails();
    fireEvent.click(button('Continue to languages'));
    fireEvent.click(within(overlapDialog()!).getByRole('button', { name: 'End “Morning prayer”' }));
    expect(within(overlapDialog()!).getByRole('button', { name: 'Ending…' })).toBeTruthy();
    fireEvent.keyDown(overlapDialog()!, { key: 'Escape' }); // not while ending
    expect(overlapDialog()).not.toBeNull();
    await act(async () => finish());
    expect(del).toHaveBeenCalledWith('old');
    expect(overlapDialog()).toBeNull();
    expect(readScheduleMap('start')).toEqual({});
    expect(screen.getByText('Step 2 of 3')).toBeTruthy();
  });

  it.each([
    ['the platform refuses', existing(20), () => Promise.reject(new PlatformError('[500] boom', 500)), '[500] boom'],
    ['a video', existing(20, { kind: 'video', title: '' }), () => Promise.resolve(), "Scheduled videos can't be deleted yet."],
  ])('shows why ending failed when %s, and stays', async (_what, row, reply, text) => {
    vi.spyOn(sessionsApi, 'delete').mockImplementation(reply);
    show({ rows: [row] });
    fillDetails();
    fireEvent.blur(when());
    const endName = row.title ? `End “${row.title}”` : 'End “that session”';
    await act(async () => fireEvent.click(within(overlapDialog()!).getByRole('button', { name: endName })));
    expect(within(overlapDialog()!).getByRole('alert').textContent).toBe(text);
    expect(screen.getByText('Step 1 of 3')).toBeTruthy();
  });
});

describe('languages, review and scheduling', () => {
  async function toLanguages(props: Partial<ScheduleWizardProps> = {}) {
    const p = show(props);
    fillDetails();
    fireEvent.change(screen.getByRole('textbox', { name: /Description/ }), { target: { value: 'Week 3' } });
    fireEvent.click(button('Continue to languages'));
    await screen.findByRole('heading', { name: 'Suggested languages' });
    return p;
  }

  it('suggests the first three languages, searches all, and needs one to continue', async () => {
    await toLanguages();
    const suggested = screen.getByRole('heading', { name: 'Suggested languages' }).closest('section')!;
    expect(within(suggested).getAllByRole('button').map((b) => b.textContent?.slice(1))).toEqual(['English', 'French', 'Spanish']);
    expect(screen.getByText('No languages selected yet')).toBeTruthy();
    expect(button('Continue to review').disabled).toBe(true);

    fireEvent.change(screen.getByRole('searchbox', { name: 'Search languages' }), { target: { value: 'fr' } });
    const all = screen.getByRole('heading', { name: 'All languages' }).closest('section')!;
    expect(within(all).getAllByRole('button').map((b) => b.textContent?.slice(1))).toEqual(['French', 'French (Canada)']);
    fireEvent.click(listedChip('French (Canada)'));
    fireEvent.click(suggestedChip('French'));
    expect(screen.getByText('2 selected — French (Canada), French')).toBeTruthy();
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search languages' }), { target: { value: 'zz' } });
    expect(screen.getByText('No languages found')).toBeTruthy();
    expect(button('Continue to review').disabled).toBe(false);
  });

  it('reviews and schedules: the platform session, the local entries, the confirmation and the reload', async () => {
    const create = vi
      .spyOn(sessionsApi, 'create')
      .mockResolvedValue({ session: { id: 's7', title: 'Sunday Service', languages: ['fr'], status: 'pending', created_at: '' }, stream_keys: [] });
    writeDraft({ ...EMPTY_FORM, title: 'old draft' });
    const { onScheduled, onClose } = await toLanguages();
    fireEvent.click(suggestedChip('French'));
    fireEvent.click(listedChip('French (Canada)'));
    fireEvent.click(button('Continue to review'));

    expect(screen.getByText(`Scheduled for ${formatWhen(START, 'en')}`)).toBeTruthy();
    expect(screen.getByText('Voice: Auto · Video (OBS)')).toBeTruthy();
    expect(screen.getByText('Week 3')).toBeTruthy();
    expect(screen.getByText(/This session streams through OBS/)).toBeTruthy();

    await act(async () => fireEvent.click(button('Schedule session')));
    expect(create).toHaveBeenCalledWith({ title: 'Sunday Service', languages: ['fr'], thumbnail_id: null, media_mode: 'audio_video' });
    expect(screen.getByText('Sunday Service has been added to your schedule.')).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Session scheduled' })).toBeTruthy();
    expect(screen.queryByText(/Step \d of 3/)).toBeNull();
    expect(onScheduled).toHaveBeenCalledTimes(1);
    expect(readScheduleMap('start')).toEqual({ s7: START.toISOString() });
    expect(localStorage.getItem('vernalux_schedule_draft')).toBeNull();
    fireEvent.click(button('Done'));
    expect(onClose).toHaveBeenCalled();
  });

  it('repeats and audio show in the review line, and the details can be edited again', async () => {
    writeDraft({ ...EMPTY_FORM, repeatDays: [1, 3], streamMode: 'audio', gender: 'Female' });
    await toLanguages();
    fireEvent.click(suggestedChip('English'));
    fireEvent.click(button('Continue to review'));
    expect(screen.getByText(`Starts ${formatWhen(START, 'en')} · repeats every Mon, Wed`)).toBeTruthy();
    expect(screen.getByText('Voice: Female · Audio only')).toBeTruthy();
    expect(screen.getByText(/This session streams audio directly/)).toBeTruthy();
    // Back to the details, everything kept.
    fireEvent.click(button('Edit details'));
    expect(screen.getByText('Step 1 of 3')).toBeTruthy();
    expect(title().value).toBe('Sunday Service');
    expect((screen.getByRole('radio', { name: /^Audio only/ }) as HTMLInputElement).checked).toBe(true);
  });

  it('while scheduling it cannot be closed; a refusal is shown and the draft kept', async () => {
    let refuse!: (e: Error) => void;
    vi.spyOn(sessionsApi, 'create').mockImplementation(() => new Promise((_, reject) => (refuse = reject)));
    const { onClose, onScheduled } = await toLanguages();
    fireEvent.click(suggestedChip('English'));
    fireEvent.click(button('Continue to review'));
    fireEvent.click(button('Save draft')); // a draft to keep
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(button('Schedule session'));
    expect(button('Scheduling…').disabled).toBe(true);
    fireEvent.keyDown(wizard(), { key: 'Escape' });
    fireEvent.click(button('Close'));
    expect(onClose).toHaveBeenCalledTimes(1);
    await act(async () => refuse(new PlatformError('[403] nope', 403)));
    expect(screen.getByRole('alert').textContent).toContain('[403] nope');
    expect(onScheduled).not.toHaveBeenCalled();
    expect(JSON.parse(localStorage.getItem('vernalux_schedule_draft') ?? 'null').title).toBe('Sunday Service');
  });

  it('a language list that cannot be loaded says so and can be asked again', async () => {
    vi.spyOn(dashboardApi, 'getLanguages').mockRejectedValueOnce(new Error('offline')).mockResolvedValue({ languages: LANGUAGES });
    show();
    fillDetails();
    fireEvent.click(button('Continue to languages'));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('Failed to load languages.');
    fireEvent.click(within(alert).getByRole('button', { name: 'Try again' }));
    await screen.findByRole('heading', { name: 'Suggested languages' });
  });
});
