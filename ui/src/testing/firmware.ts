// Builders of firmware views for tests: a whole record with only the members a case cares about
// changed.
import type { DeviceView, FirmwareView, PairingView } from '../store/types';

export function deviceView(id: string, changes: Partial<DeviceView> = {}): DeviceView {
  return {
    id,
    kind: 'tracker',
    name: id,
    version: '1.0.0',
    latest: '1.0.0',
    status: 'up_to_date',
    experimental: false,
    address: null,
    paired: true,
    stored: null,
    can_forget: false,
    dock: false,
    ...changes,
  };
}

export function receiverView(id: string, changes: Partial<DeviceView> = {}): DeviceView {
  return deviceView(id, { kind: 'receiver', address: 'a1b2c3d4e5f6', paired: null, stored: [], ...changes });
}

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

export function firmwareView(changes: Partial<FirmwareView> = {}): FirmwareView {
  return {
    enabled: true,
    latest: null,
    devices: [],
    recovery: [],
    job: null,
    batch: [],
    dock: null,
    pairing: null,
    guide: '',
    ...changes,
  };
}
