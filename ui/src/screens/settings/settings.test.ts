import { describe, expect, it } from 'vitest';
import { en } from '../../i18n/en';
import { prepare } from '../../i18n/prepare';
import { defaultDevices } from '../../store/store';
import { stateMessage } from '../../testing/fixtures';
import type { DevicesView, DriverInstall } from '../../store/types';
import { markWhen, measureView, oscEdit, registrationLine, smoothingText } from './settings';

const t = prepare(en);

it.each([
  [{ status: 'added', path: '/p', replaced: [] }, 'ok', 'SteamVR driver installed. Restart SteamVR to load it.'],
  [{ status: 'added', path: '/p', replaced: ['/old'] }, 'ok', 'SteamVR driver updated (an old copy was removed). Restart SteamVR.'],
  [{ status: 'registered', path: '/p' }, 'ok', 'SteamVR driver installed.'],
  [{ status: 'failed', message: 'denied' }, 'warn', 'Could not install the SteamVR driver: denied'],
  [{ status: 'steam_vr_missing' }, 'warn', en.settings.steamvr.driver.missing],
] as [DriverInstall, string, string][])('registration %o', (driver_install, tone, text) => {
  expect(registrationLine(t, stateMessage({ driver_install }))).toEqual({ tone, text });
});

it('smoothing, OSC editor values', () => {
  expect([smoothingText(t, 0), smoothingText(t, 15)]).toEqual(['Off', '15 ms']);
  expect(oscEdit(' 192.168.1.9 ', '9001')).toEqual({ address: '192.168.1.9', port: 9001 });
  expect(oscEdit('a', '')).toEqual({ address: 'a', port: 0 });
});

describe('automatic measurements', () => {
  const ready = stateMessage({ settings: { steamvr: { enabled: true } }, links: { steamvr_connected: true } });
  const withFloor = (floor_offset: number) => stateMessage({ settings: { floor_offset, steamvr: { enabled: true } }, links: { steamvr_connected: true } });
  const devices = (n: number, changes: Partial<DevicesView> = {}): DevicesView => ({
    ...defaultDevices(),
    hmd: [0, 1.7, 0],
    controllers: Array.from({ length: n }, (_, i) => ({ hand: i ? 'right' : 'left', position: [0, 0.9 + i / 10, 0] })),
    ...changes,
  });
  const disabled = (state: typeof ready, d: DevicesView) => Object.fromEntries(measureView(state, d).rows.map((r) => [r.id, r.disabled]));

  it.each([
    [-0.06, '-6.0', true],
    [0.05, '+5.0', false],
    [0, '+0.0', false],
  ])('floor %s → %s cm, off %s', (floor, text, off) => {
    expect(measureView(withFloor(floor), devices(1)).floor).toEqual({ text, off });
  });

  it.each([
    [1, { floor: false, height: false, arms: true, knee: false, hip: false, shoulder: false }],
    [0, { floor: true, height: false, arms: true, knee: true, hip: true, shoulder: true }],
    [2, { floor: false, height: false, arms: false, knee: false, hip: false, shoulder: false }],
  ])('%s controllers disable %o', (n, rows) => expect(disabled(ready, devices(n))).toEqual(rows));

  it('without the driver every row is disabled and the tiles read the devices', () => {
    expect(Object.values(disabled(stateMessage({ links: { steamvr_connected: false } }), devices(2)))).not.toContain(false);
    const v = measureView(withFloor(0.1), devices(2, { measuring: { mark: 'hip' } }));
    expect([v.headset, v.lowest, v.controllers]).toEqual(['1.60', '90.0', 2]);
    expect(v.rows.filter((r) => r.busy).map((r) => r.id)).toEqual(['hip']);
    expect(measureView(ready, devices(0, { hmd: null })).needsSteamvr).toBe(true);
  });

  it('a mark of 0.512 m reads 51 cm', () => {
    expect(markWhen(t, devices(1, { marks: { knee: 0.512, hip: null } }), 'knee')).toBe('Measured: 51 cm above the floor');
    expect(markWhen(t, devices(1, { marks: { hip: null } }), 'hip')).toBe('Touch the point with the right controller');
  });
});
