import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocketBase } from '../testing/fakeSocket';
import type { ChannelMessage } from './segments';
import { useEventChannel, type EventChannelOptions } from './useEventChannel';

// The channel's sockets, in the order the hook opened them.
class FakeSocket extends FakeSocketBase {
  static override all: FakeSocket[] = [];
}

const sockets = () => FakeSocket.all;
const openSockets = () => FakeSocket.all.filter((s) => !s.closedByPage && !s.closedByServer);
const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

function mount(initial: Partial<EventChannelOptions> = {}) {
  const got: ChannelMessage[] = [];
  const props: EventChannelOptions = { active: true, onMessage: (m) => got.push(m), url: 'ws://127.0.0.1:9/ws/translation', ...initial };
  const hook = renderHook((p: EventChannelOptions) => useEventChannel(p), { initialProps: props });
  return { ...hook, got, props };
}

beforeEach(() => {
  FakeSocket.all = [];
  vi.useFakeTimers();
  vi.stubGlobal('WebSocket', FakeSocket);
});
afterEach(() => vi.useRealTimers());

describe('useEventChannel', () => {
  it('opens one channel to the configured address when no address is given', () => {
    mount({ url: undefined });
    expect(sockets().map((s) => s.url)).toStrictEqual([`ws://${window.location.host}/ws/translation`]);
  });

  it('passes every parsed message on, skips unparsable ones, and reports the connection', () => {
    const { result, got } = mount();
    expect(result.current.connected).toBe(false);
    const [ws] = sockets();
    ws.accept();
    expect(result.current.connected).toBe(true);
    ws.receive('{"type":"transcript","content":"hello"}');
    ws.receive('garbage');
    ws.receive('{"type":"error","content":"stt error: x"}');
    expect(got).toStrictEqual([
      { type: 'transcript', content: 'hello' },
      { type: 'error', content: 'stt error: x' },
    ]);
  });

  it('uses the newest handler without reopening', () => {
    const { rerender, props } = mount();
    const later: ChannelMessage[] = [];
    rerender({ ...props, onMessage: (m) => later.push(m) });
    sockets()[0].receive('{"type":"translation","content":"salut"}');
    expect(later).toStrictEqual([{ type: 'translation', content: 'salut' }]);
    expect(sockets()).toHaveLength(1);
  });

  it('reopens 1 s after a close while active, once even when an error came first', () => {
    const { result } = mount();
    sockets()[0].accept();
    sockets()[0].fail();
    expect(result.current.connected).toBe(false);
    advance(999);
    expect(sockets()).toHaveLength(1);
    advance(1);
    expect(sockets()).toHaveLength(2);
    advance(5000);
    expect(sockets()).toHaveLength(2);
    sockets()[1].accept();
    expect(result.current.connected).toBe(true);
  });

  it('keeps retrying while the server stays away, one channel at a time', () => {
    mount();
    for (let i = 1; i <= 5; i++) {
      expect(openSockets()).toHaveLength(1);
      sockets()[i - 1].end();
      advance(1000);
      expect(sockets()).toHaveLength(i + 1);
    }
  });

  it.each([
    ['turning inactive', (h: ReturnType<typeof mount>) => h.rerender({ ...h.props, active: false })],
    ['unmounting', (h: ReturnType<typeof mount>) => h.unmount()],
  ])('%s closes the channel and never reopens it', (_name, stop) => {
    const h = mount();
    sockets()[0].accept();
    stop(h);
    expect(sockets()[0].closedByPage).toBe(true);
    sockets()[0].end(); // the close event arriving afterwards
    advance(10_000);
    expect(sockets()).toHaveLength(1);
  });

  it('turning inactive during the reconnect wait cancels the reopening', () => {
    const h = mount();
    sockets()[0].end();
    advance(500);
    h.rerender({ ...h.props, active: false });
    advance(10_000);
    expect(sockets()).toHaveLength(1);
  });

  it('pause then resume: the old channel is closed and exactly one new one opens', () => {
    const h = mount();
    const first = sockets()[0];
    first.accept();
    h.rerender({ ...h.props, active: false });
    h.rerender({ ...h.props, active: true });
    expect(sockets()).toHaveLength(2);
    expect(first.closedByPage).toBe(true);
    first.end(); // the old channel's late close event
    advance(10_000);
    expect(sockets()).toHaveLength(2);
    expect(openSockets()).toStrictEqual([sockets()[1]]);
    const got: ChannelMessage[] = [];
    h.rerender({ ...h.props, onMessage: (m) => got.push(m) });
    first.receive('{"type":"transcript","content":"stale"}');
    sockets()[1].receive('{"type":"transcript","content":"fresh"}');
    expect(got).toStrictEqual([{ type: 'transcript', content: 'fresh' }]);
  });

  it('a failing constructor is retried after the delay', () => {
    let throws = true;
    vi.stubGlobal(
      'WebSocket',
      class extends FakeSocket {
        constructor(url: string) {
          if (throws) throw new SyntaxError('bad address');
          super(url);
        }
      },
    );
    mount();
    expect(sockets()).toHaveLength(0);
    throws = false;
    advance(1000);
    expect(sockets()).toHaveLength(1);
  });
});
