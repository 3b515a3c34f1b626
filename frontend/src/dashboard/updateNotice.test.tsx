import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../i18n';
import { UpdateNotice } from './UpdateNotice';
import { UPDATE_POSTPONE_MS, shouldShowUpdate } from './updateNotice';

afterEach(() => cleanup());

describe('shouldShowUpdate', () => {
  const NOW = 10_000_000;
  it.each([
    ['no reply', null, null, false],
    ['not ready', { state: 'downloading' }, null, false],
    ['ready', { state: 'ready' }, null, true],
    ['ready, postponed just now', { state: 'ready' }, NOW - 1, false],
    ['ready, postponed 30 min ago', { state: 'ready' }, NOW - UPDATE_POSTPONE_MS, true],
    ['required ignores the postponement', { state: 'ready', required: true }, NOW - 1, true],
  ])('%s', (_name, reply, postponedAt, want) => {
    expect(shouldShowUpdate(reply, postponedAt, NOW)).toBe(want);
  });
});

function stubUpdate(status: object, installStatus: number) {
  const fetchMock = vi.fn(async (url: string) =>
    url === '/api/app-update/install'
      ? new Response('conflict', { status: installStatus })
      : new Response(JSON.stringify(status), { status: 200 }),
  );
  vi.stubGlobal('fetch', fetchMock);
  render(
    <I18nextProvider i18n={createI18n('en')}>
      <UpdateNotice />
    </I18nextProvider>,
  );
  return fetchMock;
}

describe('UpdateNotice', () => {
  it.each([
    [409, 'End any live session before updating. If it has ended, retry or contact support.'],
    [500, 'Could not start the update. Please try again later.'],
  ])('install answered %d shows its message and re-enables the button', async (status, message) => {
    stubUpdate({ state: 'ready', latest_version: '0.2.0', release_notes: 'Faster' }, status);
    expect(await screen.findByText('Update ready · 0.2.0')).toBeTruthy();
    expect(screen.getByText('Faster')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Restart and update' }));
    expect(await screen.findByText(message)).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Restart and update' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('a required update has no "Remind me later"; an optional one hides on it', async () => {
    stubUpdate({ state: 'ready', required: true, latest_version: '1' }, 200);
    await screen.findByText('Update ready · 1');
    expect(screen.queryByRole('button', { name: 'Remind me later' })).toBeNull();
    cleanup();
    stubUpdate({ state: 'ready', latest_version: '2' }, 200);
    fireEvent.click(await screen.findByRole('button', { name: 'Remind me later' }));
    expect(screen.queryByText('Update ready · 2')).toBeNull();
  });
});
