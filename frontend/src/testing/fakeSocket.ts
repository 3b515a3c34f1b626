// A WebSocket whose server side a unit test drives: stub it with
// `vi.stubGlobal('WebSocket', Subclass)`. Each subclass keeps its own `all` (every socket the
// page opened, in order) and adds the messages of its channel. `close()` from the page fires
// nothing, as the real close event comes later; `end()` is the close event itself.
import { act } from '@testing-library/react';

export class FakeSocketBase {
  static all: FakeSocketBase[] = [];
  onopen: ((ev: Event) => void) | null = null;
  onmessage: ((ev: MessageEvent) => void) | null = null;
  onerror: ((ev: Event) => void) | null = null;
  onclose: ((ev: CloseEvent) => void) | null = null;
  closedByPage = false;
  closedByServer = false;
  constructor(readonly url: string) {
    (new.target as typeof FakeSocketBase).all.push(this);
  }
  close() {
    this.closedByPage = true;
  }
  accept() {
    act(() => this.onopen?.(new Event('open')));
  }
  receive(data: string) {
    act(() => this.onmessage?.(new MessageEvent('message', { data })));
  }
  fail() {
    this.closedByServer = true;
    act(() => {
      this.onerror?.(new Event('error'));
      this.onclose?.(new CloseEvent('close'));
    });
  }
  end() {
    this.closedByServer = true;
    act(() => this.onclose?.(new CloseEvent('close')));
  }
}
