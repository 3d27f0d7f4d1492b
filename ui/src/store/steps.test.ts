import { describe, expect, it } from 'vitest';
import { stateMessage, trackerView } from '../testing/fixtures';
import { computeSteps, suggestedStep } from './steps';
import type { StateMessage, TrackerView } from './types';

const done = (state: StateMessage | null, trackers: TrackerView[]) =>
  Object.fromEntries(computeSteps(state, trackers).map((s) => [s.id, s.done]));

const calibratedFoot = trackerView(0, { role: 'left_foot', calibrated: true });
const steamvrLive = stateMessage({ links: { steamvr_connected: true } });

describe('step rules', () => {
  it.each<[string, StateMessage | null, TrackerView[], Record<string, boolean>, string]>([
    ['no trackers at all', stateMessage(), [], { connect: false, assign: false, calibrate: false, live: false }, 'connect'],
    ['no state yet', null, [calibratedFoot], { connect: false, assign: true, calibrate: true, live: false }, 'connect'],
    [
      'receiver not connected',
      stateMessage({ source: { connected: false } }),
      [calibratedFoot],
      { connect: false, assign: true, calibrate: true, live: false },
      'connect',
    ],
    [
      'one generic among two active, the other calibrated',
      stateMessage(),
      [calibratedFoot, trackerView(1)],
      { connect: true, assign: false, calibrate: true, live: false },
      'assign',
    ],
    [
      'roles set, nothing calibrated',
      stateMessage(),
      [trackerView(0, { role: 'waist' }), trackerView(1, { role: 'chest' })],
      { connect: true, assign: true, calibrate: false, live: false },
      'calibrate',
    ],
    [
      'an inactive uncalibrated tracker does not count',
      steamvrLive,
      [calibratedFoot, trackerView(1, { role: 'chest', active: false })],
      { connect: true, assign: true, calibrate: true, live: true },
      'live',
    ],
    [
      'SteamVR on but not connected, OSC on without error',
      stateMessage({ settings: { osc: { enabled: true } } }),
      [calibratedFoot],
      { connect: true, assign: true, calibrate: true, live: true },
      'live',
    ],
    [
      'OSC on with an error, SteamVR not connected',
      stateMessage({ settings: { osc: { enabled: true } }, osc_error: 'Address in use' }),
      [calibratedFoot],
      { connect: true, assign: true, calibrate: true, live: false },
      'live',
    ],
    [
      'OSC on with an empty error text',
      stateMessage({ settings: { osc: { enabled: true } }, osc_error: '' }),
      [calibratedFoot],
      { connect: true, assign: true, calibrate: true, live: true },
      'live',
    ],
    [
      'both outputs disabled',
      stateMessage({ settings: { steamvr: { enabled: false } }, links: { steamvr_connected: true } }),
      [calibratedFoot],
      { connect: true, assign: true, calibrate: true, live: false },
      'live',
    ],
    [
      'live without every active tracker assigned',
      steamvrLive,
      [calibratedFoot, trackerView(1)],
      { connect: true, assign: false, calibrate: true, live: true },
      'assign',
    ],
  ])('%s', (_name, state, trackers, expected, suggested) => {
    expect(done(state, trackers)).toEqual(expected);
    expect(suggestedStep(computeSteps(state, trackers))).toBe(suggested);
  });

  it('numbers the steps 01 to 04 in order', () => {
    expect(computeSteps(null, []).map((s) => `${s.number} ${s.id}`)).toEqual([
      '01 connect',
      '02 assign',
      '03 calibrate',
      '04 live',
    ]);
  });
});
