import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { trackerView, frameMessage } from '../testing/fixtures';
import { connect, RETRY_MS } from './connection';
import { createStore } from './store';

class FakeSocket {
  static made: FakeSocket[] = [];
  readyState = 0;
  sent: string[] = [];
  closed = false;
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.made.push(this);
  }
  send(text: string) {
    this.sent.push(text);
  }
  close() {
    this.closed = true;
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
  drop() {
    this.readyState = 3;
    this.onclose?.();
  }
}

describe('connection', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    FakeSocket.made = [];
  });
  afterEach(() => vi.useRealTimers());

  function start(addresses = ['ws://a']) {
    const store = createStore();
    let n = 0;
    const destroy = connect(store, {
      address: () => addresses[Math.min(n++, addresses.length - 1)]!,
      createSocket: (url) => new FakeSocket(url) as unknown as WebSocket,
    });
    return { store, destroy, socket: (i: number) => FakeSocket.made[i]! };
  }

  it('is connected from open to close and retries after 1500 ms with a fresh address', () => {
    const { store, destroy, socket } = start(['ws://first', 'ws://second']);
    expect(store.connected.value).toBe(false);
    socket(0).open();
    expect(store.connected.value).toBe(true);
    socket(0).drop();
    expect(store.connected.value).toBe(false);
    vi.advanceTimersByTime(RETRY_MS - 1);
    expect(FakeSocket.made).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(socket(1).url).toBe('ws://second');
    socket(1).drop(); // a failed attempt: again, without back-off
    vi.advanceTimersByTime(RETRY_MS);
    expect(FakeSocket.made).toHaveLength(3);
    destroy();
  });

  it('drops a text that is not JSON and keeps the connection', () => {
    const { store, destroy, socket } = start();
    socket(0).open();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    socket(0).onmessage?.({ data: '{not json' });
    socket(0).onmessage?.({ data: JSON.stringify({ type: 'notice', level: 'info', message: 'hi' }) });
    expect(store.toasts.value.map((t) => t.message)).toEqual(['hi']);
    expect(store.connected.value).toBe(true);
    vi.restoreAllMocks();
    destroy();
  });

  it('samples the latest frame every 200 ms', () => {
    const { store, destroy, socket } = start();
    socket(0).open();
    socket(0).onmessage?.({ data: JSON.stringify(frameMessage([trackerView(9)])) });
    expect(store.trackers.value).toEqual([]);
    vi.advanceTimersByTime(200);
    expect(store.trackers.value.map((t) => t.id)).toEqual([9]);
    destroy();
  });

  it('on tear-down closes the socket, cancels the retry and stops the sampler', () => {
    const { store, destroy, socket } = start();
    socket(0).drop();
    destroy();
    vi.advanceTimersByTime(10 * RETRY_MS);
    expect(FakeSocket.made).toHaveLength(1);
    const second = start();
    second.socket(1).open();
    second.destroy();
    expect(second.socket(1).closed).toBe(true);
    second.socket(1).drop();
    vi.advanceTimersByTime(10 * RETRY_MS);
    expect(FakeSocket.made).toHaveLength(2);
    expect(store.connected.value).toBe(false);
  });
});
