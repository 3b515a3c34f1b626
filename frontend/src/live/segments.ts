// The live output: transcript segments, newest first, and the event-channel messages that fill them.

export interface Segment {
  id: string; // "segment-" + running number
  timestamp: string; // "HH:MM:SS:mmm — HH:MM:SS:mmm" (arrival, arrival + 5 s)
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

export function segmentsReducer(state: SegmentsState, action: SegmentsAction): SegmentsState {
  void state;
  void action;
  throw new Error('not built yet');
}

// An event-channel message {"type", "content"} parsed from its text; null when unparsable.
export interface ChannelMessage {
  type: string;
  content: unknown;
}
export function parseChannelMessage(text: string): ChannelMessage | null {
  void text;
  throw new Error('not built yet');
}
