import { act, cleanup, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { RouterProvider, createMemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../i18n';
import { FakeSocketBase } from '../testing/fakeSocket';
import CaptionsPage from './CaptionsPage';

// The caption channel's server side, driven by the test.
class FakeSocket extends FakeSocketBase {
  static override all: FakeSocket[] = [];
  caption(language: string, text: string, segment = 1) {
    this.receive(JSON.stringify({ type: 'caption', language, text, segment }));
  }
}
const live = () => FakeSocket.all.filter((s) => !s.closedByPage);
const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

async function open(search: string) {
  const router = createMemoryRouter([{ path: '/captions', Component: CaptionsPage }], { initialEntries: [`/captions${search}`] });
  render(
    <I18nextProvider i18n={i18n}>
      <RouterProvider router={router} />
    </I18nextProvider>,
  );
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

const lines = () => Array.from(document.querySelectorAll('[role="log"] p')).map((p) => p.textContent);
const box = () => document.querySelector('[role="log"] > div') as HTMLElement | null;

beforeEach(() => {
  vi.useFakeTimers();
  FakeSocket.all = [];
  vi.stubGlobal('WebSocket', FakeSocket);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the caption page', () => {
  it('shows only its language, newest line replacing the oldest, and fades after 8 s without text', async () => {
    await open('?lang=fr');
    expect(FakeSocket.all).toHaveLength(1);
    expect(FakeSocket.all[0].url).toBe(`ws://${window.location.host}/ws/captions`);
    const ws = FakeSocket.all[0];
    ws.caption('en-US', 'good morning');
    ws.caption('fr-FR', 'bonjour');
    ws.caption('de-DE', 'guten Morgen');
    ws.receive('{"type":"ping","content":"keepalive"}');
    ws.receive('not json');
    expect(lines()).toEqual(['bonjour']);
    ws.caption('FR-fr', 'deux', 2);
    ws.caption('fr-FR', 'trois', 3);
    expect(lines()).toEqual(['deux', 'trois']);
    expect(box()?.dataset.faded).toBe('false');

    advance(7900);
    ws.caption('fr-FR', 'quatre', 4); // new text restarts the wait
    advance(7900);
    expect(box()?.dataset.faded).toBe('false');
    expect(lines()).toEqual(['trois', 'quatre']);
    advance(200);
    expect(box()?.dataset.faded).toBe('true');
    ws.caption('fr-FR', 'cinq', 5);
    expect(lines()).toEqual(['cinq']);
    expect(box()?.dataset.faded).toBe('false');
  });

  it.each([
    ['Arabic', '?lang=ar-XA', 'ar-XA', 'rtl'],
    ['Hebrew', '?lang=he', 'he-IL', 'rtl'],
    ['French', '?lang=fr-FR', 'fr-FR', 'ltr'],
  ])('%s captions are written %s', async (_name, search, language, dir) => {
    await open(search);
    expect(screen.getByRole('log').getAttribute('dir')).toBe(dir);
    FakeSocket.all[0].caption(language, 'نص');
    const line = document.querySelector('[role="log"] p') as HTMLElement;
    expect(line.getAttribute('dir')).toBe(dir);
    expect(line.getAttribute('lang')).toBe(language);
  });

  it('keeps `lines` lines, uses `size` and `align`, and draws the box only with `bg`', async () => {
    await open('?lang=de&lines=1&size=60&align=start&bg=000');
    const ws = FakeSocket.all[0];
    ws.caption('de-DE', 'eins');
    ws.caption('de-DE', 'zwei');
    expect(lines()).toEqual(['zwei']);
    expect((document.querySelector('main') as HTMLElement).style.getPropertyValue('--caption-size')).toBe('60px');
    expect(screen.getByRole('log').dataset.align).toBe('start');
    expect(box()?.style.background).toBe('rgb(0, 0, 0)');
    cleanup();
    await open('?lang=de');
    FakeSocket.all.at(-1)!.caption('de', 'drei');
    expect(box()?.style.background).toBe('');
  });

  it('the page is transparent while shown', async () => {
    document.body.style.background = 'white';
    await open('?lang=fr');
    expect(document.body.style.background).toBe('transparent');
    expect(document.documentElement.style.background).toBe('transparent');
    cleanup();
    expect(document.body.style.background).toBe('white');
    document.body.style.background = '';
  });

  it('reopens the channel a second after it drops, and keeps showing what it had', async () => {
    await open('?lang=fr');
    FakeSocket.all[0].caption('fr', 'avant');
    FakeSocket.all[0].end();
    expect(live()).toHaveLength(1); // the dropped one is not closed by the page, but no new one yet
    advance(999);
    expect(FakeSocket.all).toHaveLength(1);
    advance(1);
    expect(FakeSocket.all).toHaveLength(2);
    FakeSocket.all[1].end();
    advance(1000);
    expect(FakeSocket.all).toHaveLength(3);
    FakeSocket.all[2].caption('fr', 'après');
    expect(lines()).toEqual(['avant', 'après']);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('without `lang`: help in a browser window, nothing at all in a browser source', async () => {
    await open('');
    expect(FakeSocket.all).toHaveLength(0);
    expect(screen.getByRole('heading', { name: 'Live captions' })).toBeTruthy();
    expect(screen.getByText(/captions\?lang=fr-FR/)).toBeTruthy();
    cleanup();
    vi.stubGlobal('obsstudio', { pluginVersion: '2.0' });
    await open('?lines=2');
    expect(FakeSocket.all).toHaveLength(0);
    expect(document.querySelector('main')?.textContent).toBe('');
  });
});
