import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Outlet, RouterProvider, createMemoryRouter } from 'react-router';
import { TOUR_TARGETS } from './steps';
import { useTour, type TourControls } from './useTour';

const HOME_SEEN = 'vernalux_walkthrough_home_seen';
const LIVE_SEEN = 'vernalux_walkthrough_live_seen';

let tour: TourControls;
function Host() {
  tour = useTour(true);
  return <Outlet />;
}

// The live page shows whatever elements a case asks for.
let liveIds: string[] = [];
function LivePage() {
  return (
    <>
      {liveIds.map((id) => (
        <button key={id} id={id} type="button">
          {id}
        </button>
      ))}
    </>
  );
}

function renderAt(path: string) {
  const router = createMemoryRouter(
    [
      {
        path: '/dashboard',
        element: <Host />,
        children: [
          { index: true, element: <button id={TOUR_TARGETS.startButton}>start</button> },
          { path: 'audioSourceSelection', element: <LivePage /> },
          { path: 'schedule', element: <p>schedule</p> },
        ],
      },
    ],
    { initialEntries: [path] },
  );
  render(<RouterProvider router={router} />);
  return router;
}

const shown = () => (tour.step ? tour.step.key : tour.state ? `waiting:${tour.state.steps[tour.state.index].key}` : null);
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

beforeEach(() => {
  vi.useFakeTimers();
  liveIds = [];
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

describe('automatic start', () => {
  it('starts the home tour 1.5 s after the dashboard is shown while unseen', async () => {
    renderAt('/dashboard');
    await advance(1400);
    expect(shown()).toBeNull();
    await advance(100);
    expect(shown()).toBe('welcome');
  });

  it('does not start a part already seen', async () => {
    localStorage.setItem(HOME_SEEN, 'true');
    renderAt('/dashboard');
    await advance(5000);
    expect(shown()).toBeNull();
  });

  it('starts the live part after 0.8 s, skipping missing optional steps, and marks the home part seen', async () => {
    liveIds = [TOUR_TARGETS.audioSpeaker];
    renderAt('/dashboard/audioSourceSelection');
    await advance(800);
    expect(shown()).toBe('audio-speaker');
    expect(localStorage.getItem(HOME_SEEN)).toBe('true');
    expect(localStorage.getItem(LIVE_SEEN)).toBeNull();
  });
});

describe('waiting for a required element', () => {
  it('checks every 250 ms and shows the step once its element exists', async () => {
    localStorage.setItem(LIVE_SEEN, 'true');
    localStorage.setItem('vernalux_live_mode', 'conversation');
    renderAt('/dashboard/audioSourceSelection');
    act(() => tour.replay()); // no audio fields: the centred "ready" step
    expect(shown()).toBe('ready');
    act(() => tour.next());
    expect(shown()).toBe('waiting:translations');
    const el = document.createElement('div');
    el.id = TOUR_TARGETS.translations;
    document.body.append(el);
    await advance(250);
    expect(shown()).toBe('translations');
    el.remove();
  });
});

describe('steps that wait for the user', () => {
  it('the live part moves on when the user clicks "Create Session"', async () => {
    localStorage.setItem(LIVE_SEEN, 'true');
    localStorage.setItem('vernalux_live_mode', 'conversation');
    liveIds = Object.values(TOUR_TARGETS);
    renderAt('/dashboard/audioSourceSelection');
    act(() => tour.replay());
    for (let i = 0; i < 20 && shown() !== 'create-session'; i++) act(() => tour.next());
    expect(shown()).toBe('create-session');
    act(() => document.getElementById(TOUR_TARGETS.createSession)!.click());
    await advance(0);
    expect(shown()).toBe('audio-devices');
  });

  it('the home part’s last step ends when the start button leads to a live page, which starts the live part', async () => {
    const router = renderAt('/dashboard');
    await advance(1500);
    for (let i = 0; i < 4; i++) act(() => tour.next());
    expect(shown()).toBe('start-button-go');
    await act(() => router.navigate('/dashboard/audioSourceSelection'));
    expect(shown()).toBeNull();
    await advance(800);
    expect(shown()).toBe('ready');
    expect(localStorage.getItem('vernalux_walkthrough_home_seen')).toBe('true');
  });
});

describe('ending and replaying', () => {
  it.each([
    ['Skip tour', () => act(() => tour.skip())],
    ['Escape', () => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })))],
  ])('%s closes the tour and marks both parts seen', async (_name, close) => {
    renderAt('/dashboard');
    await advance(1500);
    expect(shown()).toBe('welcome');
    close();
    expect(shown()).toBeNull();
    expect(localStorage.getItem(HOME_SEEN)).toBe('true');
    expect(localStorage.getItem(LIVE_SEEN)).toBe('true');
  });

  it('finishing the last step marks both parts seen', async () => {
    localStorage.setItem('vernalux_live_mode', 'conversation');
    renderAt('/dashboard/audioSourceSelection');
    liveIds = [];
    await advance(800);
    expect(shown()).toBe('ready');
    // Walk to the end with every element present.
    for (const id of Object.values(TOUR_TARGETS)) {
      const el = document.createElement('div');
      el.id = id;
      document.body.append(el);
    }
    for (let i = 0; i < 20 && tour.state; i++) act(() => tour.next());
    expect(shown()).toBeNull();
    expect(localStorage.getItem(LIVE_SEEN)).toBe('true');
    document.body.querySelectorAll(':scope > div[id]').forEach((e) => e.remove());
  });

  it('Replay tour elsewhere goes to the dashboard and restarts the home tour', async () => {
    localStorage.setItem(HOME_SEEN, 'true');
    localStorage.setItem(LIVE_SEEN, 'true');
    const router = renderAt('/dashboard/schedule');
    await act(async () => tour.replay());
    expect(router.state.location.pathname).toBe('/dashboard');
    expect(shown()).toBe('welcome');
  });

  it('Replay tour on a live page restarts the live part at the first present step', async () => {
    localStorage.setItem(HOME_SEEN, 'true');
    localStorage.setItem(LIVE_SEEN, 'true');
    liveIds = [TOUR_TARGETS.audioMic, TOUR_TARGETS.audioApply];
    const router = renderAt('/dashboard/audioSourceSelection');
    act(() => tour.replay());
    expect(router.state.location.pathname).toBe('/dashboard/audioSourceSelection');
    expect(shown()).toBe('audio-mic');
  });

  it('leaving the part’s pages closes the overlay without marking it seen', async () => {
    const router = renderAt('/dashboard');
    await advance(1500);
    expect(shown()).toBe('welcome');
    await act(() => router.navigate('/dashboard/schedule'));
    expect(shown()).toBeNull();
    expect(localStorage.getItem(HOME_SEEN)).toBeNull();
  });
});
