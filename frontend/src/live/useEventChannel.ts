// The live event channel: one WebSocket while `active`, reopened 1 s after it closes while still
// active, closed when `active` turns false or the page goes. Never two at once. The caption page
// uses it for the caption channel, with its own address and message reader.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { eventChannelUrl } from '../lib/config';
import { parseChannelMessage, type ChannelMessage } from './segments';

export interface EventChannelOptions<M = ChannelMessage> {
  active: boolean;
  onMessage: (msg: M) => void; // every parsed message, whatever its type
  url?: string; // the event-channel address; eventChannelUrl() when absent
  parse?: (text: string) => M | null; // reads one message (null: ignored); parseChannelMessage when absent
}

export const RECONNECT_DELAY_MS = 1000;

export function useEventChannel<M = ChannelMessage>(opts: EventChannelOptions<M>): { connected: boolean } {
  const { active, url } = opts;
  const [connected, setConnected] = useState(false);
  // The newest handler and reader are used for every message without reopening the channel.
  const onMessage = useRef(opts.onMessage);
  const parse = useRef(opts.parse);
  useLayoutEffect(() => {
    onMessage.current = opts.onMessage;
    parse.current = opts.parse;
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
        const msg = parse.current ? parse.current(ev.data) : (parseChannelMessage(ev.data) as M | null);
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
