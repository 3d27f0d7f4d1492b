import { Quaternion, Vector3 } from 'three';
import { describe, expect, it } from 'vitest';
import { yaw } from '../testing/fixtures';
import { followTracker, idleRotation } from './previews';

describe('tracker preview rotation', () => {
  it('moves toward the tracker by 1 − exp(−18·dt) and keeps its rotation while the tracker is missing', () => {
    const current = new Quaternion();
    followTracker(current, yaw(1), 0.05);
    const k = 1 - Math.exp(-18 * 0.05);
    expect(current.angleTo(new Quaternion(...yaw(1)))).toBeCloseTo(1 - k, 6);
    const before = current.clone();
    for (const missing of [undefined, [0, 0, 0, 0], 'x']) followTracker(current, missing, 0.05);
    expect(current.equals(before)).toBe(true);
  });

  it('idles about x by 0.35·sin(0.7·t) and about the vertical by 0.6·t', () => {
    const q = idleRotation(2, new Quaternion());
    const up = new Vector3(0, 1, 0).applyQuaternion(q);
    expect(Math.asin(Math.hypot(up.x, up.z))).toBeCloseTo(Math.abs(0.35 * Math.sin(1.4)), 6);
    const side = new Vector3(1, 0, 0).applyQuaternion(q);
    expect(Math.atan2(-side.z, side.x)).toBeCloseTo(1.2, 6);
  });
});
