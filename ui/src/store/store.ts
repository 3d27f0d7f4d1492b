// The page's one store of what the server said: small signals combined by `createStore`, filled
// by `applyMessage` (every message) and `sampleFrame` (every 200 ms). The connection (connection.ts)
// is the only writer of `connected` and the socket.
import { batch, computed, signal, type ReadonlySignal, type Signal } from '@preact/signals';
import { createNotices, type Toast } from './notices';
import { measureSpeeds, outputPoints } from './sampler';
import { computeSteps, suggestedStep, type Step, type StepId } from './steps';
import type { Command, DevicesView, FrameMessage, NoticeLevel, Quat, StateMessage, TrackerView } from './types';

export interface Store {
  connected: Signal<boolean>;
  state: Signal<StateMessage | null>;
  trackers: Signal<TrackerView[]>;
  outputs: Signal<string[]>;
  devices: Signal<DevicesView>;
  /** The latest "frame", set on every arrival without redrawing; 3-D views read it per rendered frame. */
  frameRef: { current: FrameMessage | null };
  moving: Signal<ReadonlySet<number>>;
  speeds: Signal<ReadonlyMap<number, number>>;
  toasts: Signal<Toast[]>;
  steps: ReadonlySignal<Step[]>;
  suggestedStep: ReadonlySignal<StepId>;
  dismissToast(id: number): void;
  /** Sends one command while the socket is open; otherwise drops it (nothing is queued). */
  send(command: Command): void;
  /** The open socket, or null; set by the connection. */
  socket: { readonly readyState: number; send(text: string): void } | null;
  addNotice(level: NoticeLevel, message: string): void;
  /** Rotations of the previous sample, by tracker id. */
  lastRotations: Map<number, Quat>;
}

export function defaultDevices(): DevicesView {
  return { hmd: null, controllers: [], measuring: null, marks: {} };
}

const SOCKET_OPEN = 1;

export function createStore(): Store {
  const state = signal<StateMessage | null>(null);
  const trackers = signal<TrackerView[]>([]);
  const toasts = signal<Toast[]>([]);
  const notices = createNotices(toasts);
  const steps = computed(() => computeSteps(state.value, trackers.value));
  const store: Store = {
    connected: signal(false),
    state,
    trackers,
    outputs: signal<string[]>([]),
    devices: signal(defaultDevices()),
    frameRef: { current: null },
    moving: signal<ReadonlySet<number>>(new Set()),
    speeds: signal<ReadonlyMap<number, number>>(new Map()),
    toasts,
    steps,
    suggestedStep: computed(() => suggestedStep(steps.value)),
    dismissToast: notices.dismiss,
    socket: null,
    send(command) {
      const socket = store.socket;
      if (socket && socket.readyState === SOCKET_OPEN) socket.send(JSON.stringify(command));
    },
    addNotice: notices.add,
    lastRotations: new Map(),
  };
  return store;
}

const NOTICE_LEVELS: ReadonlySet<string> = new Set(['info', 'success', 'warning', 'error']);

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/**
 * Applies one parsed server message. "frame" only replaces `frameRef` (no redraw); "state"
 * replaces `state` whole; "notice" adds a notice. Other types are ignored. A message without the
 * members that the screens dereference is dropped with a console warning and changes nothing.
 */
export function applyMessage(store: Store, msg: unknown): void {
  if (!isObject(msg)) return;
  switch (msg.type) {
    case 'frame':
      if (!Array.isArray(msg.trackers)) return drop(msg.type);
      store.frameRef.current = msg as unknown as FrameMessage;
      return;
    case 'state':
      if (!isObject(msg.settings) || !isObject(msg.source) || !isObject(msg.links)) return drop(msg.type);
      store.state.value = msg as unknown as StateMessage;
      return;
    case 'notice':
      if (typeof msg.level !== 'string' || !NOTICE_LEVELS.has(msg.level) || typeof msg.message !== 'string') {
        return drop(msg.type);
      }
      store.addNotice(msg.level as NoticeLevel, msg.message);
      return;
    default:
      return;
  }
}

function drop(type: string): void {
  console.warn(`dropped a malformed "${type}" message`);
}

/**
 * One run of the sampler over the latest frame (nothing without one). Keeps object identity where
 * nothing changed: the output list when equal, the moving set when it stays empty.
 */
export function sampleFrame(store: Store): void {
  const frame = store.frameRef.current;
  if (!frame) return;
  const valid = (t: unknown): boolean => isObject(t) && typeof t.id === 'number';
  const list = frame.trackers.every(valid) ? frame.trackers : frame.trackers.filter(valid);
  const { speeds, moving } = measureSpeeds(list, store.lastRotations);
  const outputs = outputPoints(frame);
  batch(() => {
    store.trackers.value = list;
    if (outputs.join(',') !== store.outputs.value.join(',')) store.outputs.value = outputs;
    store.devices.value = isObject(frame.devices) ? frame.devices : defaultDevices();
    store.speeds.value = speeds;
    if (!(moving.size === 0 && store.moving.value.size === 0)) store.moving.value = moving;
  });
}
