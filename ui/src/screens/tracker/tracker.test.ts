import { describe, expect, it } from 'vitest';
import { en } from '../../i18n/en';
import { prepare } from '../../i18n/prepare';
import { trackerView } from '../../testing/fixtures';
import type { RadioView } from '../../store/types';
import { batteryTone, cardSensorLine, cardStatus, removal, shownAngle, signalBars, slotBadge, technicalRows } from './tracker';

const t = prepare(en);
const radio = (r: Partial<RadioView>): RadioView => ({ slots: 8, slot: 2, slot_error_us: 0, late_per_s: 0, late_total: 0, synced: true, ...r });

describe('indicators', () => {
  it.each([
    [15, 'pink'],
    [16, 'amber'],
    [35, 'amber'],
    [36, 'green'],
    [null, 'faint'],
  ] as const)('battery %s is %s', (level, tone) => expect(batteryTone(level)).toBe(tone));

  it.each([
    [-54, 4],
    [-55, 3],
    [-75, 1],
    [-74, 2],
    [null, 0],
  ] as const)('rssi %s lights %s bars', (rssi, bars) => expect(signalBars(rssi)).toBe(bars));

  it('radio badge: late 1.4 is pink with "!1" and the late part in the tooltip; otherwise by sync', () => {
    expect(slotBadge(t, radio({ late_per_s: 1.4 }))).toEqual({
      text: '3/8 !1',
      tone: 'pink',
      tooltip: 'Slot 3 of 8, on time · 1 out of slot/s',
    });
    expect(slotBadge(t, radio({ late_per_s: 0.9 }))).toMatchObject({ text: '3/8', tone: 'green', tooltip: 'Slot 3 of 8, on time' });
    expect(slotBadge(t, radio({ synced: false, slot_error_us: 40 }))).toMatchObject({ tone: 'amber', tooltip: 'Adjusting the slot (+40 µs)' });
  });
});

describe('tracker card', () => {
  it.each([
    [{ active: false }, true, { kind: 'pairing' }],
    [{ active: false, faults: ['imu' as const] }, false, { kind: 'noSignal' }],
    [{ faults: ['charge_failed' as const, 'imu' as const] }, false, { kind: 'fault', label: 'Charge failed' }],
    [{ role: 'generic' as const }, false, { kind: 'unassigned' }],
    [
      { role: 'left_knee' as const, calibrated: true, reference: 'headset' as const, drift_correction: 2.345 },
      false,
      { kind: 'role', text: 'Left thigh', calibrated: true, reference: 'HEADSET', referenceHint: expect.stringContaining('so far: 2.3°') },
    ],
  ])('%o (pairing %s) → %o', (changes, pairing, status) => {
    expect(cardStatus(t, trackerView(1, changes), pairing)).toMatchObject(status);
  });

  it.each([
    [7, 'Sensor calibrated · 5 s ago'],
    [59, 'Sensor calibrated · 55 s ago'],
    [60, null],
    [null, null],
  ])('sensor line after %s s', (seconds, line) => {
    expect(cardSensorLine(t, trackerView(1, { sensor_calibration: { kind: 'imu', seconds_ago: seconds } }))).toBe(line);
  });

  it.each([
    [60, '1 min ago'],
    [7200, '2 h ago'],
  ])('dialog age %s s → %s', (s, text) => expect(t.tracker.ago(s)).toBe(text));
});

describe('technical data', () => {
  it('leaves out zero voltage and temperature and small learned angles; keeps the order', () => {
    const rows = technicalRows(
      t,
      trackerView(1, { voltage: 0, temperature: 0, rssi: -60, mac: 'AA:BB', learned_mounting: [0.4, -0.2], radio: radio({ late_total: 12 }) }),
    );
    expect(rows.map((r) => r[0])).toEqual(['Firmware', 'Signal', 'Radio slot', 'Out of slot', 'MAC']);
    expect(rows[3]![1]).toBe('12 packets since the receiver started');
  });

  it('formats voltage, temperature and the learned mounting', () => {
    const rows = Object.fromEntries(technicalRows(t, trackerView(1, { voltage: 3.9, temperature: 31.6, learned_mounting: [12.6, -3.2] })));
    expect(rows).toMatchObject({ Voltage: '3.90 V', Temperature: '32 °C', 'Mounting learned while moving': '13° heading · -3° around' });
  });
});

describe('mounting angle', () => {
  it('shows the user value until the server angle changes', () => {
    expect(shownAngle(10.4, null)).toBe(10);
    expect(shownAngle(10.4, { value: 45, base: 10 })).toBe(45);
    expect(shownAngle(30, { value: 45, base: 10 })).toBe(30);
  });
});

describe('removal from a receiver', () => {
  const tracker = trackerView(3, { mac: 'F6:E5:D4:C3:B2:A1' });
  const receiver = (canForget: boolean) => ({
    id: 'r',
    kind: 'receiver' as const,
    name: 'R',
    version: null,
    latest: null,
    status: 'unknown' as const,
    experimental: false,
    address: null,
    paired: null,
    stored: ['a1b2c3d4e5f6'],
    can_forget: canForget,
    dock: false,
  });
  const firmware = (canForget: boolean, job = false) => ({
    enabled: true,
    latest: null,
    devices: [receiver(canForget)],
    recovery: [],
    job: job ? ({} as never) : null,
    batch: [],
    dock: null,
    pairing: null,
    guide: '',
  });

  it('finds the stored address of a receiver that can forget, as received', () => {
    expect(removal(firmware(true), tracker, [tracker])).toEqual({ address: 'a1b2c3d4e5f6', stored: true, busy: false });
  });
  it('an old receiver only reports the stored entry; a running job is busy', () => {
    expect(removal(firmware(false), tracker, [tracker])).toMatchObject({ address: null, stored: true });
    expect(removal(firmware(true, true), tracker, [tracker]).busy).toBe(true);
  });
});
