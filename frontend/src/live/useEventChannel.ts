// The live event channel: one WebSocket while `active`, reopened 1 s after it closes while still
// active, closed when `active` turns false or the page goes. Never two at once.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { eventChannelUrl } from '../lib/config';
import { parseChannelMessage, type ChannelMessage } from './segments';

export interface EventChannelOptions {
  active: boolean;
  onMessage: (msg: ChannelMessage) => void; // every parsed message, whatever its type
  url?: string; // the event-channel address; eventChannelUrl() when absent
}

export const RECONNECT_DELAY_MS = 1000;

export function useEventChannel(opts: EventChannelOptions): { connected: boolean } {
  const { active, url } = opts;
  const [connected, setConnected] = useState(false);
  // The newest handler is used for every message without reopening the channel.
  const onMessage = useRef(opts.onMessage);
  useLayoutEffect(() => {
    onMessage.current = opts.onMessage;
  });

  useEffect(() => {
    if (!active) return;
    const address = url ?? eventChannelUrl();
    let stopped = false;
    let socket: WebSocket | null = null;
    let retry: ReturnType<typeof setTimeout> | null = null;

    const scheduleReopen = () => {
      if (!stopped && retry === null) retry = setTimeout(open, RECONNECT_DELAY_MS);
    };

    function open() {
      retry = null;
      if (stopped || socket !== null) return;
      let ws: WebSocket;
      try {
        ws = new WebSocket(address);
      } catch {
        scheduleReopen(); // a malformed address: try again like after a close
        return;
      }
      socket = ws;
      ws.onopen = () => {
        if (socket === ws) setConnected(true);
      };
      ws.onmessage = (ev: MessageEvent) => {
        if (socket !== ws || typeof ev.data !== 'string') return;
        const msg = parseChannelMessage(ev.data);
        if (msg) onMessage.current(msg);
      };
      ws.onclose = () => {
        if (socket !== ws) return;
        socket = null;
        setConnected(false);
        scheduleReopen();
      };
      // an error is always followed by a close, which does the work
      ws.onerror = () => {};
    }

    open();
    return () => {
      stopped = true;
      if (retry !== null) clearTimeout(retry);
      retry = null;
      const ws = socket;
      socket = null;
      if (ws) {
        ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
        ws.close();
      }
      setConnected(false);
    };
  }, [active, url]);

  return { connected: active && connected };
}
