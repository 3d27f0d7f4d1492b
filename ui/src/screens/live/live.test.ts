import { describe, expect, it } from 'vitest';
import { en } from '../../i18n/en';
import { prepare } from '../../i18n/prepare';
import { stateMessage } from '../../testing/fixtures';
import { oscCard, steamvrCard } from './live';

const t = prepare(en);

describe('output cards', () => {
  it.each([
    [false, true, true, 'off', 'Off', 'Trackers show up in SteamVR with their assigned role.'],
    [true, false, false, 'warn', 'Waiting for the driver', 'Install the korvane driver and open SteamVR.'],
    [true, true, true, 'ok', 'Connected · headset detected', 'Trackers show up in SteamVR with their assigned role.'],
    [true, true, false, 'ok', 'Connected · no headset', 'Trackers show up in SteamVR with their assigned role.'],
  ])('SteamVR enabled %s connected %s hmd %s → %s', (enabled, connected, hmd, tone, status, detail) => {
    const state = stateMessage({ settings: { steamvr: { enabled } }, links: { steamvr_connected: connected, hmd } });
    expect(steamvrCard(t, state)).toEqual({ tone, status, detail });
  });

  it.each([
    [true, 'port in use', 'error', 'port in use'],
    [true, null, 'ok', 'Sending to 127.0.0.1:9000'],
    [false, 'port in use', 'off', 'Off'],
  ])('OSC enabled %s error %j → %s', (enabled, osc_error, tone, status) => {
    const state = stateMessage({ settings: { osc: { enabled, address: '127.0.0.1', port: 9000 } }, osc_error });
    expect(oscCard(t, state)).toMatchObject({ tone, status });
  });
});
