import { describe, expect, it, vi } from 'vitest';
import { en } from '../../i18n/en';
import { prepare } from '../../i18n/prepare';
import type { CountdownRequest } from '../../shell/shell';
import { trackerView } from '../../testing/fixtures';
import type { Command } from '../../store/types';
import { amountText, calibrateView, driftGraph, nextDriftHistory, signedDegrees, startReset, tapStrengthText, tapWindowText } from './calibrate';

const t = prepare(en);

describe('reset rows', () => {
  it('only a calibrated head: full done, mounting and feet empty and disabled, nothing highlighted', () => {
    const v = calibrateView(t, [trackerView(0, { role: 'head', calibrated: true })]);
    expect(v.rows.map((r) => [r.kind, r.done, r.disabled, r.status])).toEqual([
      ['full', true, false, '1/1 calibrated'],
      ['mounting', false, true, 'No trackers'],
      ['foot_mounting', false, true, 'No feet'],
      ['yaw', false, false, 'Instant'],
    ]);
    expect(v.highlighted).toBeNull();
    expect(v.headPresent).toBe(true);
  });

  it('assigned but nothing calibrated: full highlighted, the rest disabled', () => {
    const v = calibrateView(t, [trackerView(0, { role: 'chest' }), trackerView(1, { role: 'left_foot' })]);
    expect(v.highlighted).toBe('full');
    expect(v.fullDone).toBe(false);
    expect(v.rows.map((r) => r.disabled)).toEqual([false, true, true, true]);
  });

  it('after the full reset the first undone row is highlighted, counting detected mountings', () => {
    const v = calibrateView(t, [
      trackerView(0, { role: 'chest', calibrated: true, mounting_calibrated: true }),
      trackerView(1, { role: 'left_foot', calibrated: true }),
      trackerView(2, { role: 'waist', active: false }),
    ]);
    expect(v.rows[1]).toMatchObject({ done: true, status: '1/1 detected' });
    expect(v.highlighted).toBe('foot_mounting');
  });

  it('nothing assigned highlights full and disables it', () => {
    const v = calibrateView(t, [trackerView(0)]);
    expect([v.nothingAssigned, v.highlighted, v.rows[0]!.disabled]).toEqual([true, 'full', true]);
  });
});

describe('drift', () => {
  it('history keeps 120 values of active assigned trackers only', () => {
    const old = new Map([
      [0, Array.from({ length: 120 }, (_, i) => i)],
      [1, [1]],
    ]);
    const next = nextDriftHistory(old, [trackerView(0, { role: 'chest', drift_correction: 0.5 }), trackerView(1, { role: 'chest', active: false })]);
    expect([...next.keys()]).toEqual([0]);
    expect(next.get(0)).toHaveLength(120);
    expect(next.get(0)!.slice(-2)).toEqual([119, 0.5]);
  });

  it.each([
    [[0.5, -1, 1], 2],
    [[0.5, 5, -1], 5],
    [[-3], 3],
  ])('%j draws on ±%s°', (values, range) => expect(driftGraph(values).range).toBe(range));

  it('places points across 160 with the middle at 14', () => {
    expect(driftGraph([0, 2]).points).toEqual([
      [0, 14],
      [160, 2],
    ]);
    expect(driftGraph([1]).points).toEqual([]);
  });

  it.each([
    [0, '+0.0°'],
    [-0, '+0.0°'],
    [-0.04, '+0.0°'],
    [-0.05, '-0.1°'],
    [0.04, '+0.0°'],
    [-1.26, '-1.3°'],
    [12.34, '+12.3°'],
  ])('shows the drift %s as %s, its sign decided on the rounded value', (v, text) => expect(signedDegrees(v)).toBe(text));
});

it('displays tap and filtering values', () => {
  expect([tapStrengthText(8), tapWindowText(1200), amountText(0.35)]).toEqual(['8 m/s²', '1.2 s', '35 %']);
});

describe('reset flow', () => {
  function harness() {
    const sent: Command[] = [];
    const countdowns: CountdownRequest[] = [];
    const timers: (() => void)[] = [];
    const deps = {
      t,
      send: (c: Command) => sent.push(c),
      openCountdown: (r: CountdownRequest) => countdowns.push(r),
      later: vi.fn((fn: () => void, ms: number) => {
        expect(ms).toBe(600);
        timers.push(fn);
        return () => timers.splice(timers.indexOf(fn), 1);
      }),
    };
    return { sent, countdowns, timers, deps };
  }

  it('reorient sends at once; full counts down 3 s first', () => {
    const h = harness();
    startReset('yaw', h.deps);
    expect(h.sent).toEqual([{ type: 'reset', kind: 'yaw' }]);
    startReset('full', h.deps);
    expect(h.countdowns[0]).toMatchObject({ title: 'FULL RESET', seconds: 3, illustration: 'full' });
    expect(h.sent).toHaveLength(1);
    h.countdowns[0]!.onDone();
    expect(h.sent[1]).toEqual({ type: 'reset', kind: 'full' });
  });

  it('feet: two countdowns 600 ms apart, each sending one reset', () => {
    const h = harness();
    startReset('foot_mounting', h.deps);
    expect(h.countdowns[0]).toMatchObject({ title: 'CALIBRATE FEET · LEFT FOOT', seconds: 4, illustration: 'foot_mounting' });
    h.countdowns[0]!.onDone();
    expect(h.sent).toEqual([{ type: 'reset', kind: 'foot_mounting' }]);
    expect(h.countdowns).toHaveLength(1);
    h.timers[0]!();
    expect(h.countdowns[1]).toMatchObject({ title: 'RIGHT FOOT', illustration: 'foot_mounting_right' });
    h.countdowns[1]!.onDone();
    expect(h.sent).toHaveLength(2);
  });

  it('leaving the screen between the feet stops the second countdown', () => {
    const h = harness();
    const stop = startReset('foot_mounting', h.deps);
    h.countdowns[0]!.onDone();
    stop();
    expect(h.timers).toHaveLength(0);
  });
});
