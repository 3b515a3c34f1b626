// The guided tour's steps and the rules that pick the one to show. Kept free of React and of the
// overlay library so the frame can load it eagerly and the overlay stays in a chunk of its own.
import type { LiveMode } from '../lib/storage';

export type TourPart = 'home' | 'live';

export interface TourStep {
  // Catalogue section under "tour" (title: `tour.<key>.title`).
  key: string;
  // Element id to highlight, or "center" for a step in the middle of the window.
  target: string;
  // Body: `tour.<key>.content`, or a short list of `tour.<key>.itemNLabel` / `itemNText` pairs.
  items?: number[];
  // Shown only in this live mode.
  mode?: LiveMode;
  // Skipped when its element is not on the page (otherwise the tour waits for it).
  optional?: boolean;
  // No "Next": the tour goes on when the user uses the highlighted control.
  awaitUser?: boolean;
  // A picture stands in for the page element.
  picture?: 'obs';
}

// Ids the pages give to the elements the tour highlights.
export const TOUR_TARGETS = {
  startButton: 'start-button',
  navigation: 'tour-navigation',
  sessionsList: 'tour-sessions-list',
  audioTitle: 'tour-audio-title',
  audioSpeaker: 'tour-audio-speaker',
  audioMic: 'tour-audio-mic',
  audioApply: 'tour-audio-apply',
  translations: 'tour-translations',
  mode: 'tour-mode',
  mediaMode: 'tour-media-mode',
  languages: 'tour-languages',
  voice: 'tour-voice',
  createSession: 'tour-create-session',
  platformLive: 'tour-platform-live',
  streamDetails: 'tour-stream-details',
  audioDevices: 'tour-audio-devices',
  mainButton: 'tour-main-button',
} as const;

const T = TOUR_TARGETS;

export const HOME_STEPS: readonly TourStep[] = [
  { key: 'welcome', target: 'center' },
  { key: 'start-button', target: T.startButton },
  { key: 'navigation', target: T.navigation, items: [1, 3, 5, 7, 9] },
  { key: 'sessions-list', target: T.sessionsList },
  { key: 'start-button-go', target: T.startButton, awaitUser: true },
];

export const LIVE_STEPS: readonly TourStep[] = [
  { key: 'audio-title', target: T.audioTitle, optional: true },
  { key: 'audio-speaker', target: T.audioSpeaker, optional: true },
  { key: 'audio-mic', target: T.audioMic, optional: true },
  { key: 'audio-apply', target: T.audioApply, optional: true },
  { key: 'ready', target: 'center' },
  { key: 'translations', target: T.translations },
  { key: 'mode', target: T.mode },
  { key: 'media-mode', target: T.mediaMode, mode: 'stream', optional: true },
  { key: 'languages', target: T.languages, items: [1, 3] },
  { key: 'voice', target: T.voice, mode: 'stream' },
  { key: 'voice-conversation', target: T.voice, mode: 'conversation' },
  { key: 'create-session', target: T.createSession, awaitUser: true },
  { key: 'platform-live-on', target: T.platformLive, mode: 'stream' },
  { key: 'stream-details', target: T.streamDetails, mode: 'stream' },
  { key: 'audio-devices', target: T.audioDevices, optional: true },
  { key: 'obs', target: 'center', mode: 'stream', picture: 'obs' },
  { key: 'start-stream', target: T.mainButton, mode: 'stream' },
  { key: 'start-translating', target: T.mainButton, mode: 'conversation' },
  { key: 'live', target: 'center', mode: 'stream' },
  { key: 'saved', target: 'center', mode: 'stream' },
  { key: 'conversation-finish', target: 'center', mode: 'conversation' },
];

// The part's steps for the current live mode: steps marked for the other mode drop out.
export function stepsFor(part: TourPart, mode: LiveMode): TourStep[] {
  return (part === 'home' ? HOME_STEPS : LIVE_STEPS).filter((s) => !s.mode || s.mode === mode);
}

export type IsPresent = (target: string) => boolean;

export const domPresence: IsPresent = (target) => target === 'center' || document.getElementById(target) !== null;

export type Resolution =
  | { kind: 'show'; index: number } // the element is there (or the step is centred)
  | { kind: 'wait'; index: number } // a required element is missing: check again later
  | { kind: 'end' }; // past the last step

// Starting at `from` and moving by `dir`, skip optional steps whose element is missing; stop at
// the first step that can be shown or that has to be waited for.
export function resolveStep(steps: readonly TourStep[], from: number, dir: 1 | -1, isPresent: IsPresent): Resolution {
  for (let i = from; i >= 0 && i < steps.length; i += dir) {
    const step = steps[i];
    if (isPresent(step.target)) return { kind: 'show', index: i };
    if (!step.optional) return { kind: 'wait', index: i };
  }
  // Going back past the first present step: stay where the tour was.
  if (dir === -1) return { kind: 'show', index: Math.min(from + 1, steps.length - 1) };
  return { kind: 'end' };
}

// "Replay tour" on a live page: the first step whose element is present.
export function firstPresentIndex(steps: readonly TourStep[], isPresent: IsPresent): number {
  const i = steps.findIndex((s) => isPresent(s.target));
  return i < 0 ? 0 : i;
}

export const LIVE_PATHS = ['/dashboard/audioSourceSelection', '/dashboard/liveSession'];

// Which part a page starts automatically, if any.
export function partForPath(pathname: string): TourPart | null {
  const p = pathname.replace(/\/+$/, '') || '/';
  if (p === '/dashboard') return 'home';
  if (LIVE_PATHS.includes(p)) return 'live';
  return null;
}

export const AUTO_START_DELAY_MS: Record<TourPart, number> = { home: 1500, live: 800 };
export const WAIT_POLL_MS = 250;
