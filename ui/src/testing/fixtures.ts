// Small builders of server messages for tests and benchmarks: a whole record with only the
// members a case cares about changed.
import type { DeviceView, FirmwareView, FrameMessage, JobView, PairingView, Quat, StateMessage, TrackerView } from '../store/types';

export function trackerView(id: number, changes: Partial<TrackerView> = {}): TrackerView {
  return {
    id,
    name: '',
    role: 'generic',
    active: true,
    rotation: [0, 0, 0, 1],
    rate: 100,
    battery: 80,
    charging: false,
    voltage: 3.9,
    temperature: 30,
    rssi: -50,
    firmware: '1.0.0',
    faults: [],
    sensor_calibration: null,
    mac: null,
    calibrated: false,
    mounting_calibrated: false,
    mounting_angle: 0,
    mounting_read: null,
    drift_correction: 0,
    reference: null,
    latency_ms: null,
    learned_mounting: [0, 0],
    radio: null,
    ...changes,
  };
}

/** A rotation of `angle` radians about the y axis. */
export function yaw(angle: number): Quat {
  return [0, Math.sin(angle / 2), 0, Math.cos(angle / 2)];
}

export function frameMessage(trackers: TrackerView[], points: string[] = []): FrameMessage {
  return {
    type: 'frame',
    trackers,
    skeleton: {
      joints: {},
      bones: {},
      outputs: points.map((point) => ({ point, position: [0, 1, 0], rotation: [0, 0, 0, 1] }) as never),
    },
    devices: { hmd: [0, 1.7, 0], controllers: [], measuring: null, marks: {} },
  };
}

type DeepPartial<T> = { [K in keyof T]?: T[K] extends object ? DeepPartial<T[K]> : T[K] };

/** A "state" as the server sends it with default settings, merged with `changes` one level deep per record. */
export function stateMessage(changes: DeepPartial<StateMessage> = {}): StateMessage {
  const base: StateMessage = {
    type: 'state',
    version: '0.1.0',
    simulated: true,
    config_dir: '/tmp/korvane',
    source: { connected: true, name: 'Simulated receiver', message: '', pairing: false, pairing_left: null },
    settings: {
      osc: { enabled: false, address: '127.0.0.1', port: 9000, send_head: false },
      steamvr: {
        enabled: true,
        driver_port: 21110,
        fluid: true,
        extra_smoothing_ms: 0,
        adaptive_smoothing: false,
        on_body: false,
      },
      drift: { enabled: true, hinge: false },
      updates: { check: true, dock: false, diversity: false },
      tap: { enabled: false, taps: 3, threshold: 12, window_ms: 1500, debounce_ms: 80, cooldown_ms: 2000 },
      latency: { compensate: false },
      filtering: { mode: 'none', amount: 0.5 },
      feet: { floor_clip: true, plant: false, on_foot: false },
      joint_limits: true,
      body: {
        height: 1.7,
        head: 0.12,
        upper_spine: 0.2,
        lower_spine: 0.2,
        pelvis: 0.1,
        hip_width: 0.26,
        upper_leg: 0.45,
        lower_leg: 0.43,
        foot: 0.25,
        ankle: 0.08,
        shoulder_width: 0.36,
        upper_arm: 0.3,
        lower_arm: 0.27,
      },
      body_fit: { enabled: false, last: null },
      floor_offset: 0,
      trackers: {},
      parked: {},
    },
    profiles: [],
    links: { steamvr_connected: false, hmd: false, latency_ms: null },
    osc_error: null,
    driver_install: null,
    recording: null,
    firmware: null,
  };
  const out = { ...base, ...changes } as StateMessage;
  for (const key of ['source', 'links'] as const) out[key] = { ...base[key], ...changes[key] } as never;
  const settings = changes.settings ?? {};
  out.settings = { ...base.settings };
  for (const [k, v] of Object.entries(settings)) {
    const current = (base.settings as unknown as Record<string, unknown>)[k];
    (out.settings as unknown as Record<string, unknown>)[k] =
      typeof current === 'object' && current !== null ? { ...current, ...(v as object) } : v;
  }
  return out;
}

/** A USB tracker with an update waiting (1.0.0 → 1.2.0). */
export function firmwareDevice(id: string, changes: Partial<DeviceView> = {}): DeviceView {
  return {
    id,
    kind: 'tracker',
    name: id,
    version: '1.0.0',
    latest: '1.2.0',
    status: 'update',
    experimental: false,
    address: null,
    paired: null,
    stored: null,
    can_forget: false,
    dock: false,
    ...changes,
  };
}

/** A tracker job writing at half (1.0.0 → 1.2.0). */
export function firmwareJob(changes: Partial<JobView> = {}): JobView {
  return {
    device: 'COM3',
    kind: 'tracker',
    from: '1.0.0',
    to: '1.2.0',
    file: 'tracker_lsm6dsv',
    stage: 'writing',
    progress: 0.5,
    failure: null,
    detail: null,
    retry: null,
    driver: null,
    ...changes,
  };
}

/** A firmware view with checks on, a published list and nothing plugged in. */
export function firmwareView(changes: Partial<FirmwareView> = {}): FirmwareView {
  return {
    enabled: true,
    latest: { tracker: '1.2.0', receiver: '1.2.0' },
    devices: [],
    recovery: [],
    job: null,
    batch: [],
    dock: null,
    pairing: null,
    guide: 'http://127.0.0.1:4173/guide',
    ...changes,
  };
}

/** A plugged device as the pairing side sees it: up to date and paired unless told. */
export function deviceView(id: string, changes: Partial<DeviceView> = {}): DeviceView {
  return firmwareDevice(id, { latest: '1.0.0', status: 'up_to_date', paired: true, ...changes });
}

/** An answering receiver with its address and an empty stored list. */
export function receiverView(id: string, changes: Partial<DeviceView> = {}): DeviceView {
  return deviceView(id, { kind: 'receiver', address: 'a1b2c3d4e5f6', paired: null, stored: [], ...changes });
}

/** A pairing by radio that has just started on receiver "RX". */
export function pairingView(changes: Partial<PairingView> = {}): PairingView {
  return {
    tracker: null,
    receiver: 'RX',
    stage: 'listening',
    failure: null,
    detail: null,
    seconds_left: 120,
    added: [],
    tracker_id: null,
    old_firmware: false,
    ...changes,
  };
}
