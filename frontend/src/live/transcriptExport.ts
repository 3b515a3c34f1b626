// The session's transcript as plain text and as an .srt subtitle file, oldest segment first,
// times relative to the session start.
import type { Segment } from './segments';

export function transcriptText(segments: readonly Segment[], sessionStart: number): string {
  void segments;
  void sessionStart;
  throw new Error('not built yet');
}

export function transcriptSrt(segments: readonly Segment[], sessionStart: number): string {
  void segments;
  void sessionStart;
  throw new Error('not built yet');
}
