// The "Live Output" card: header, opening line, segments newest first (windowed for long
// sessions), transcript export.
import type { LiveMode } from '../lib/storage';
import type { Segment } from './segments';

export interface LiveOutputProps {
  segments: readonly Segment[];
  playing: boolean;
  mode: LiveMode;
  inputCode: string | null; // shown in capitals, "EN" when missing
  outputCode: string | null; // shown in capitals, "OUT" when missing
  openedAt: number; // the page's opening time (epoch ms), on the "Session started" line
  sessionStart: number | null; // first start (epoch ms), for the export's times
}

export function LiveOutput(props: LiveOutputProps) {
  void props;
  return null;
}
