// The live event channel: one WebSocket while `active`, reopened 1 s after it closes while still
// active, closed when `active` turns false or the page goes. Never two at once.
import type { ChannelMessage } from './segments';

export interface EventChannelOptions {
  active: boolean;
  onMessage: (msg: ChannelMessage) => void; // every parsed message, whatever its type
}

export function useEventChannel(opts: EventChannelOptions): { connected: boolean } {
  void opts;
  return { connected: false };
}
