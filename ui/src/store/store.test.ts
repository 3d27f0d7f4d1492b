import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { effect } from '@preact/signals';
import { frameMessage, stateMessage, trackerView } from '../testing/fixtures';
import { applyMessage, createStore } from './store';

describe('applyMessage', () => {
  it('puts a frame in frameRef without touching any signal', () => {
    const store = createStore();
    let redraws = 0;
    const stop = effect(() => {
      void store.trackers.value;
      void store.state.value;
      redraws++;
    });
    const frame = frameMessage([trackerView(0)]);
    applyMessage(store, frame);
    expect(store.frameRef.current).toBe(frame);
    expect(redraws).toBe(1);
    stop();
  });

  it('replaces the state whole', () => {
    const store = createStore();
    const first = stateMessage();
    const second = stateMessage({ version: '0.2.0' });
    applyMessage(store, first);
    applyMessage(store, second);
    expect(store.state.value).toBe(second);
  });

  it.each([
    ['an unknown type', { type: 'hello' }],
    ['a state without settings', { type: 'state', source: {}, links: {} }],
    ['a frame without trackers', { type: 'frame', trackers: 3 }],
    ['a notice of an unknown level', { type: 'notice', level: 'fatal', message: 'x' }],
    ['a notice without message', { type: 'notice', level: 'info' }],
    ['a bare number', 42],
    ['null', null],
  ])('ignores %s', (_name, msg) => {
    const store = createStore();
    const state = stateMessage();
    applyMessage(store, state);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    applyMessage(store, msg);
    expect(store.state.value).toBe(state);
    expect(store.frameRef.current).toBeNull();
    expect(store.toasts.value).toEqual([]);
    vi.restoreAllMocks();
  });
});

describe('notices', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const notice = (level: string, message: string) => ({ type: 'notice', level, message });

  it('keeps the four newest of five infos, with ids counting from 1', () => {
    const store = createStore();
    for (let i = 1; i <= 5; i++) applyMessage(store, notice('info', `n${i}`));
    expect(store.toasts.value.map((t) => [t.id, t.message])).toEqual([
      [2, 'n2'],
      [3, 'n3'],
      [4, 'n4'],
      [5, 'n5'],
    ]);
  });

  it('removes a warning after 7 s and an info after 4 s; an error stays until dismissed', () => {
    const store = createStore();
    applyMessage(store, notice('error', 'e'));
    applyMessage(store, notice('warning', 'w'));
    applyMessage(store, notice('success', 's'));
    vi.advanceTimersByTime(3999);
    expect(store.toasts.value.map((t) => t.message)).toEqual(['e', 'w', 's']);
    vi.advanceTimersByTime(1);
    expect(store.toasts.value.map((t) => t.message)).toEqual(['e', 'w']);
    vi.advanceTimersByTime(3000);
    expect(store.toasts.value.map((t) => t.message)).toEqual(['e']);
    vi.advanceTimersByTime(60_000);
    expect(store.toasts.value.map((t) => t.message)).toEqual(['e']);
    store.dismissToast(1);
    expect(store.toasts.value).toEqual([]);
  });

  it('does nothing when a timed removal finds its notice already gone', () => {
    const store = createStore();
    applyMessage(store, notice('info', 'a'));
    store.dismissToast(1);
    const before = store.toasts.value;
    vi.advanceTimersByTime(4000);
    expect(store.toasts.value).toBe(before);
  });
});

describe('send', () => {
  it('writes one JSON text only while the socket is open', () => {
    const store = createStore();
    const sent: string[] = [];
    store.send({ type: 'clear_calibration' }); // no socket yet
    store.socket = { readyState: 0, send: (t) => sent.push(t) }; // connecting
    store.send({ type: 'clear_calibration' });
    store.socket = { readyState: 1, send: (t) => sent.push(t) };
    store.send({ type: 'set_role', tracker_id: 3, role: 'left_foot' });
    expect(sent).toEqual(['{"type":"set_role","tracker_id":3,"role":"left_foot"}']);
  });
});
