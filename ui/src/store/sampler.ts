// The 200 ms sampler: turns the latest "frame" into the lists that screens draw, at most five
// times a second, and measures each tracker's angular speed between two samples.
import type { FrameMessage, Quat, TrackerView } from './types';

export const SAMPLE_INTERVAL_MS = 200;
/** Faster than this (rad/s) counts as moving. */
export const MOVING_SPEED = 1.2;

/** Angle in radians between two unit quaternions: 2·acos(min(1, |a·b|)). */
export function quatAngle(a: Quat, b: Quat): number {
  const dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  return 2 * Math.acos(Math.min(1, Math.abs(dot)));
}

function isQuat(q: unknown): q is Quat {
  return Array.isArray(q) && q.length === 4 && q.every((v) => typeof v === 'number' && Number.isFinite(v));
}

export interface SpeedResult {
  speeds: Map<number, number>;
  moving: Set<number>;
}

/**
 * Speeds of the frame's trackers against the rotations remembered from the previous sample,
 * divided by the nominal interval (not the time really elapsed). A tracker seen for the first
 * time, an inactive one or one without a readable rotation has speed 0. Remembers every readable
 * rotation, also of inactive trackers, for the next sample.
 */
export function measureSpeeds(trackers: readonly TrackerView[], previous: Map<number, Quat>): SpeedResult {
  const speeds = new Map<number, number>();
  const moving = new Set<number>();
  for (const t of trackers) {
    const before = previous.get(t.id);
    const now = isQuat(t.rotation) ? t.rotation : undefined;
    let speed = 0;
    if (before && now && t.active) speed = quatAngle(before, now) / (SAMPLE_INTERVAL_MS / 1000);
    if (now) previous.set(t.id, now);
    speeds.set(t.id, speed);
    if (speed > MOVING_SPEED) moving.add(t.id);
  }
  return { speeds, moving };
}

/** The frame's output points in order, without "head". */
export function outputPoints(frame: FrameMessage): string[] {
  const outputs = frame.skeleton?.outputs;
  if (!Array.isArray(outputs)) return [];
  return outputs.map((o) => o.point).filter((p) => p !== 'head');
}
