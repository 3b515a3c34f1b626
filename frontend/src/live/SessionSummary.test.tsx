import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createLoadedI18n } from '../i18n';
import { initialSegments, segmentsReducer } from './segments';
import { SessionSummary, type SessionSummaryProps } from './SessionSummary';

afterEach(() => cleanup());

const segments = [
  { type: 'transcript' as const, content: 'Hello', at: 1_000 },
  { type: 'translation' as const, content: 'Bonjour', at: 1_500 },
].reduce(segmentsReducer, initialSegments).segments;

function props(over: Partial<SessionSummaryProps> = {}): SessionSummaryProps {
  return {
    duration: '12:05',
    audioSource: 'Microphone',
    languagePair: 'EN-FR',
    playbackUrl: 'https://live.example/watch/abc',
    segments,
    sessionStart: 0,
    onClose: vi.fn(),
    ...over,
  };
}

// An opener button that shows the summary, as the page does after End Session.
function Host({ p }: { p: SessionSummaryProps }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        End Session
      </button>
      {open && (
        <SessionSummary
          {...p}
          onClose={() => {
            p.onClose();
            setOpen(false);
          }}
        />
      )}
    </>
  );
}

async function showFromOpener(p: SessionSummaryProps, lng: 'en' | 'ar' = 'en') {
  render(
    <I18nextProvider i18n={await createLoadedI18n(lng)}>
      <Host p={p} />
    </I18nextProvider>,
  );
  const opener = screen.getByRole('button', { name: 'End Session' });
  opener.focus();
  fireEvent.click(opener);
  return { opener, dialog: screen.getByRole('dialog', { name: lng === 'en' ? 'Session Summary' : 'ملخص الجلسة' }) };
}

const value = (dialog: HTMLElement, term: string) => within(dialog).getByText(term).closest('div')!.querySelector('dd')!.textContent;

describe('SessionSummary', () => {
  it('is a modal dialog with the duration, audio source, language pair and playback link', async () => {
    const { dialog } = await showFromOpener(props());
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(value(dialog, 'Duration')).toBe('12:05');
    expect(value(dialog, 'Audio Source')).toBe('Microphone');
    expect(value(dialog, 'Language Pair')).toBe('EN-FR');
    const link = within(dialog).getByRole('link', { name: 'https://live.example/watch/abc' });
    expect(link.getAttribute('href')).toBe('https://live.example/watch/abc');
    expect(within(dialog).getByRole('group', { name: 'Export transcript' })).toBeTruthy();
  });

  it('leaves the playback line out when the address is unknown', async () => {
    const { dialog } = await showFromOpener(props({ playbackUrl: null }));
    expect(within(dialog).queryByText('Playback URL')).toBeNull();
    expect(within(dialog).queryByRole('link')).toBeNull();
  });

  it.each([
    ['Start new session', (d: HTMLElement) => fireEvent.click(within(d).getByRole('button', { name: 'Start new session' }))],
    ['the close cross', (d: HTMLElement) => fireEvent.click(within(d).getByRole('button', { name: 'Close summary' }))],
    ['Escape', (d: HTMLElement) => fireEvent.keyDown(d, { key: 'Escape' })],
  ])('%s closes it once and gives the focus back', async (_name, act) => {
    const onClose = vi.fn();
    const { dialog, opener } = await showFromOpener(props({ onClose }));
    expect(dialog.contains(document.activeElement)).toBe(true);
    act(dialog);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('keeps Tab and Shift+Tab inside the dialog', async () => {
    const { dialog } = await showFromOpener(props());
    const focusable = [...dialog.querySelectorAll<HTMLElement>('a[href], button:not([disabled])')];
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    expect(last.textContent).toBe('Start new session');
    last.focus();
    fireEvent.keyDown(last, { key: 'Tab' });
    expect(document.activeElement).toBe(first);
    fireEvent.keyDown(first, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(last);
  });

  it('is translated', async () => {
    const { dialog } = await showFromOpener(props(), 'ar');
    expect(within(dialog).getByRole('button', { name: 'بدء جلسة جديدة' })).toBeTruthy();
  });
});
