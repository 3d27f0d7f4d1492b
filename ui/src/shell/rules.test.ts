import { describe, expect, it } from 'vitest';
import { deviceView, firmwareView, stateMessage, trackerView } from '../testing/fixtures';
import type { DeviceView, FirmwareView } from '../store/types';
import { dockNotice, firmwareNotice, outputRows, welcomeFresh } from './rules';

const device = (changes: Partial<DeviceView> = {}) => deviceView('COM3', { name: 'Tracker', ...changes });
const firmware = firmwareView;

const waiting = [{ id: 'E:', bootloader: 'uf2' as const, label: 'UF2' }];
const runningJob = { device: 'x', kind: 'tracker', from: null, to: null, file: 'f', stage: 'writing' as const, progress: 0.5, failure: null, detail: null, retry: null, driver: null };

describe('firmware banner', () => {
  it.each<[string, FirmwareView | null, ReturnType<typeof firmwareNotice>]>([
    ['no firmware manager', null, null],
    ['all up to date', firmware({ devices: [device()] }), null],
    ['an update, docked or not', firmware({ devices: [device({ status: 'update', dock: true })] }), 'available'],
    ['an update with checks off', firmware({ enabled: false, devices: [device({ status: 'update' })] }), null],
    ['a device in its bootloader', firmware({ recovery: waiting }), 'recovery'],
    ['in its bootloader while a job runs', firmware({ recovery: waiting, job: runningJob }), null],
    ['in its bootloader after a failed job', firmware({ recovery: waiting, job: { ...runningJob, stage: 'failed' } }), 'recovery'],
    ['update wins over recovery', firmware({ recovery: waiting, devices: [device({ status: 'update' })] }), 'available'],
    ['an unpaired tracker, even with checks off', firmware({ enabled: false, devices: [device({ paired: false })] }), 'unpaired'],
    ['pairing not known is not unpaired', firmware({ devices: [device({ paired: null })] }), null],
    ['an unpaired receiver does not count', firmware({ devices: [device({ kind: 'receiver', paired: false })] }), null],
  ])('%s', (_, fw, expected) => {
    expect(firmwareNotice(fw)).toBe(expected);
  });
});

describe('dock banner', () => {
  const dock = (ports: number, enabled = false) => firmware({ dock: { enabled, ports, rescued: null } });
  it.each<[string, FirmwareView | null, boolean, boolean]>([
    ['3 ports', dock(3), false, false],
    ['4 ports', dock(4), false, true],
    ['4 ports, already asked', dock(4), true, false],
    ['dock already on', dock(6, true), false, false],
    ['checks off', { ...dock(6), enabled: false }, false, false],
    ['no dock record', firmware(), false, false],
  ])('%s', (_, fw, asked, shown) => {
    expect(dockNotice(fw, asked)).toBe(shown);
  });
});

describe('output rows', () => {
  it.each<[string, Parameters<typeof stateMessage>[0] | null, string, string]>([
    ['no state yet', null, 'off/off', 'off/off'],
    ['SteamVR with headset', { links: { steamvr_connected: true, hmd: true } }, 'ok/connected', 'off/off'],
    ['SteamVR without headset', { links: { steamvr_connected: true, hmd: false } }, 'ok/noHmd', 'off/off'],
    ['SteamVR without driver', {}, 'warn/noDriver', 'off/off'],
    ['SteamVR off', { settings: { steamvr: { enabled: false } } }, 'off/off', 'off/off'],
    ['OSC running', { settings: { osc: { enabled: true, port: 9001 } } }, 'warn/noDriver', 'ok/port'],
    ['OSC with an error', { settings: { osc: { enabled: true } }, osc_error: 'bind failed' }, 'warn/noDriver', 'error/error'],
    ['OSC off with a stale error', { osc_error: 'bind failed' }, 'warn/noDriver', 'off/off'],
  ])('%s', (_, changes, steamvr, osc) => {
    const rows = outputRows(changes === null ? null : stateMessage(changes));
    expect(`${rows.steamvr.tone}/${rows.steamvr.status}`).toBe(steamvr);
    expect(`${rows.osc.tone}/${rows.osc.status}`).toBe(osc);
  });

  it('carries the configured OSC port', () => {
    expect(outputRows(stateMessage({ settings: { osc: { enabled: true, port: 9001 } } })).osc.port).toBe(9001);
  });
});

describe('welcome freshness', () => {
  it.each([
    ['no state yet', false, [], false],
    ['state with no trackers', true, [], true],
    ['every tracker generic, inactive ones too', true, [trackerView(1), trackerView(2, { active: false })], true],
    ['one tracker with a role', true, [trackerView(1), trackerView(2, { role: 'waist' })], false],
  ])('%s', (_, withState, trackers, fresh) => {
    expect(welcomeFresh(withState ? stateMessage() : null, trackers)).toBe(fresh);
  });
});
