// The live output: transcript segments, newest first, and the event-channel messages that fill them.
import { parseJSONObject } from '../lib/http';
import { formatClockMs } from './format';

export interface Segment {
  id: string; // "segment-" + running number
  timestamp: string; // "HH:MM:SS.mmm — HH:MM:SS.mmm" (arrival, arrival + 5 s; local time)
  originalText: string;
  translatedText: string;
  isTranslating: boolean;
  latencyMs: number | null;
  arrivedAt: number; // epoch ms, for the latency and the transcript export
}

export interface SegmentsState {
  segments: Segment[]; // newest first
  nextNumber: number;
  translatedCount: number; // segments whose translation has arrived (the "Translations" counter)
}

export type SegmentsAction =
  | { type: 'transcript'; content: string; at: number }
  | { type: 'translation'; content: string; at: number }
  | { type: 'reset' };

export const initialSegments: SegmentsState = { segments: [], nextNumber: 1, translatedCount: 0 };

// How long a segment's time span reaches past its arrival.
export const SEGMENT_SPAN_MS = 5000;

export function segmentTimestamp(arrivedAt: number): string {
  return `${formatClockMs(arrivedAt)} — ${formatClockMs(arrivedAt + SEGMENT_SPAN_MS)}`;
}

export function segmentsReducer(state: SegmentsState, action: SegmentsAction): SegmentsState {
  switch (action.type) {
    case 'reset':
      return initialSegments;
    case 'transcript': {
      const segment: Segment = {
        id: `segment-${state.nextNumber}`,
        timestamp: segmentTimestamp(action.at),
        originalText: action.content,
        translatedText: '',
        isTranslating: true,
        latencyMs: null,
        arrivedAt: action.at,
      };
      return { ...state, segments: [segment, ...state.segments], nextNumber: state.nextNumber + 1 };
    }
    case 'translation': {
      const [newest, ...older] = state.segments;
      if (newest === undefined) return state;
      const updated: Segment = {
        ...newest,
        translatedText: action.content,
        isTranslating: false,
        latencyMs: Math.max(0, Math.round(action.at - newest.arrivedAt)),
      };
      return {
        ...state,
        segments: [updated, ...older],
        translatedCount: state.translatedCount + (newest.isTranslating ? 1 : 0),
      };
    }
  }
}

// An event-channel message {"type", "content"} parsed from its text; null when unparsable.
export interface ChannelMessage {
  type: string;
  content: unknown;
}
export function parseChannelMessage(text: string): ChannelMessage | null {
  const v = parseJSONObject(text);
  if (v === null || typeof v.type !== 'string') return null;
  return { type: v.type, content: v.content };
}

// The segment update a channel message asks for at time `at`; null for the types the list
// does not show ("error", "ping", ...) and for a content that is not text.
export function segmentActionOf(msg: ChannelMessage, at: number): SegmentsAction | null {
  if ((msg.type !== 'transcript' && msg.type !== 'translation') || typeof msg.content !== 'string') return null;
  return { type: msg.type, content: msg.content, at };
}
