import { describe, expect, it } from 'vitest';
import { trackerView } from '../../testing/fixtures';
import type { TrackerRole } from '../../store/types';
import { assignView, profileName } from './assign';

const actives = (n: number) => Array.from({ length: n }, (_, i) => trackerView(i));

describe('set-up size', () => {
  it.each([
    [4, null, '6'],
    [7, null, '8'],
    [11, null, '20'],
    [2, '10', '10'],
    [15, '10', '10'],
  ] as const)('%s active trackers, stored %s → %s', (n, stored, size) => {
    expect(assignView(actives(n), stored).size).toBe(size);
  });

  it('counts assigned trackers that are off towards the size', () => {
    const trackers = [...actives(2), ...(['chest', 'waist', 'left_knee', 'right_knee', 'left_ankle', 'right_ankle', 'left_foot'] as TrackerRole[]).map((role, i) => trackerView(10 + i, { role, active: false }))];
    expect(assignView(trackers, null).size).toBe('8');
  });
});

describe('roles', () => {
  it('an assigned role outside the size is shown after the size roles; covered counts size roles only', () => {
    const v = assignView([trackerView(0, { role: 'left_elbow' }), trackerView(1, { role: 'chest', active: false }), trackerView(2)], '6');
    expect(v.shownRoles).toEqual(['chest', 'waist', 'left_knee', 'right_knee', 'left_ankle', 'right_ankle', 'left_elbow']);
    expect(v.covered).toBe(1);
    expect([v.active.length, v.unassigned.length, v.assigned]).toEqual([2, 1, 1]);
  });

  it('the holder of a role is the later tracker in the list', () => {
    const v = assignView([trackerView(4, { role: 'chest' }), trackerView(2, { role: 'chest' })], null);
    expect(v.holders.get('chest')?.id).toBe(2);
  });
});

describe('profile names', () => {
  it.each([
    ['  ten trackers ', 'ten trackers'],
    ['   ', null],
    ['x'.repeat(45), 'x'.repeat(40)],
  ])('%j → %j', (typed, name) => expect(profileName(typed)).toBe(name));
});
