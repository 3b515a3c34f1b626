// The "Session Summary" dialog shown after End Session.
import type { Segment } from './segments';

export interface SessionSummaryProps {
  duration: string; // formatSummaryDuration of the time since the first start
  audioSource: string; // the "Internal mic" line's text
  languagePair: string; // e.g. "EN-FR"
  playbackUrl: string | null;
  segments: readonly Segment[]; // for the transcript export
  sessionStart: number | null;
  onClose: () => void; // "Start new session" and closing: the page goes to /dashboard
}

export function SessionSummary(props: SessionSummaryProps) {
  void props;
  return null;
}
