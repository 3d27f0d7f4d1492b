// Posing and placing: the avatar's bones from the skeleton's world rotations, the avatar's scale and
// place from the body proportions and the hip joint, virtual trackers, markers and labels. Only three's
// maths classes are used here, so all of it runs (and is tested) without WebGL.
import { Quaternion, Vector3 } from 'three';
import type { BodyPoint, BodyProportions, OutputView, Quat, TrackerView, Vec3 } from '../store/types';
import { BONE_MAP, roleEntry, virtualTrackerEntry, type AvatarBone, type Facing, type Segment } from './tables';

/** What posing needs of a bone: its local rotation. */
export interface BoneNode {
  quaternion: Quaternion;
}

/** A finite, non-zero quaternion [x, y, z, w], normalised into `out`; false for anything else. */
export function readQuat(value: unknown, out: Quaternion): boolean {
  if (!Array.isArray(value) || value.length !== 4) return false;
  const [x, y, z, w] = value as number[];
  if (![x, y, z, w].every((c) => typeof c === 'number' && Number.isFinite(c))) return false;
  out.set(x!, y!, z!, w!);
  const length = out.length();
  if (length < 1e-6) return false;
  out.normalize();
  return true;
}

export function readVec(value: unknown, out: Vector3): boolean {
  if (!Array.isArray(value) || value.length !== 3) return false;
  const [x, y, z] = value as number[];
  if (![x, y, z].every((c) => typeof c === 'number' && Number.isFinite(c))) return false;
  out.set(x!, y!, z!);
  return true;
}

const Z = new Vector3(0, 0, 1);
const PARENT = new Map<AvatarBone, AvatarBone | null>(BONE_MAP.map((row) => [row.bone, row.parent]));
const ARM_OFFSETS = new Map(
  BONE_MAP.filter((row) => row.armOffset).map((row) => [
    row.bone,
    new Quaternion().setFromAxisAngle(Z, (row.armOffset! * Math.PI) / 180),
  ]),
);

/**
 * Poses an avatar's bones from skeleton bones, one call per rendered frame. Keeps each bone's smoothed
 * world rotation between calls; bones missing from a frame keep their last local rotation.
 */
export class AvatarPoser {
  private readonly smoothed = new Map<AvatarBone, Quaternion>();
  private readonly world = new Map<AvatarBone, Quaternion>();
  private readonly scratch = new Quaternion();
  private readonly head = new Quaternion();
  private readonly parentInverse = new Quaternion();

  constructor(private readonly bones: Partial<Record<AvatarBone, BoneNode>>) {}

  apply(skeletonBones: Record<string, Quat> | undefined, dt: number): void {
    const k = 1 - Math.exp(-22 * Math.min(Math.max(dt, 0), 0.1));
    this.world.clear();
    if (!skeletonBones) return;
    const hasHead = readQuat(skeletonBones.head, this.head);
    for (const row of BONE_MAP) {
      const node = this.bones[row.bone];
      if (!node || !readQuat(skeletonBones[row.skeleton], this.scratch)) continue;
      const target = this.scratch;
      if (row.halfwayToHead && hasHead) target.slerp(this.head, 0.5);
      const offset = ARM_OFFSETS.get(row.bone);
      if (offset) target.multiply(offset);
      let smoothed = this.smoothed.get(row.bone);
      if (!smoothed) {
        smoothed = target.clone();
        this.smoothed.set(row.bone, smoothed);
      } else {
        smoothed.slerp(target, k);
      }
      this.world.set(row.bone, smoothed);
      // Local rotation relative to the nearest bone up the chain that was set in this frame.
      let parent = row.parent;
      while (parent && !this.world.has(parent)) parent = PARENT.get(parent) ?? null;
      if (parent) node.quaternion.copy(this.parentInverse.copy(this.world.get(parent)!).invert()).multiply(smoothed);
      else node.quaternion.copy(smoothed);
    }
  }
}

/** The avatar's uniform scale for a body: its leg length and ankle height over the rest hip height. */
export function avatarScale(body: Pick<BodyProportions, 'height' | 'upper_leg' | 'lower_leg'>, restHipHeight: number) {
  return (body.upper_leg + body.lower_leg + 0.04 * body.height) / Math.max(restHipHeight, 0.1);
}

/**
 * Scale and position that put the avatar's hips on the hip joint; null when the frame has no hip joint
 * or the state no usable proportions (the avatar then keeps its last place).
 */
export function placeAvatar(
  hip: unknown,
  body: Pick<BodyProportions, 'height' | 'upper_leg' | 'lower_leg'> | undefined,
  restOffset: Vector3,
  position: Vector3,
): number | null {
  if (!body || !readVec(hip, position)) return null;
  const scale = avatarScale(body, restOffset.y);
  if (!Number.isFinite(scale) || scale <= 0) return null;
  position.addScaledVector(restOffset, -scale);
  return scale;
}

const Y = new Vector3(0, 1, 0);
const X = new Vector3(1, 0, 0);
export const FACINGS: Readonly<Record<Facing, Quaternion>> = {
  front: new Quaternion(),
  back: new Quaternion().setFromAxisAngle(Y, Math.PI),
  up: new Quaternion().setFromAxisAngle(X, Math.PI / 2),
  left: new Quaternion().setFromAxisAngle(Y, Math.PI / 2),
  right: new Quaternion().setFromAxisAngle(Y, -Math.PI / 2),
};

/** A virtual tracker's pose from its output: false (hidden) for the head, or an unreadable output. */
export function placeVirtualTracker(output: OutputView, position: Vector3, rotation: Quaternion): boolean {
  const entry = virtualTrackerEntry(output.point);
  if (!entry || !readQuat(output.rotation, rotation) || !readVec(output.position, position)) return false;
  const offset = new Vector3(...entry.offset).applyQuaternion(rotation);
  position.add(offset);
  rotation.multiply(FACINGS[entry.faces]);
  return true;
}

/** The outputs of a frame by body point (the last one wins when a point repeats). */
export function outputsByPoint(outputs: readonly OutputView[] | undefined): Map<BodyPoint, OutputView> {
  const map = new Map<BodyPoint, OutputView>();
  if (Array.isArray(outputs)) for (const output of outputs) if (output && typeof output === 'object') map.set(output.point, output);
  return map;
}

/** Midpoint of a role's two marking joints into `out`; false while either is missing or the role is generic. */
export function roleMidpoint(role: string, joints: Record<string, Vec3> | undefined, out: Vector3): boolean {
  const entry = roleEntry(role);
  if (!entry || !joints) return false;
  const [a, b] = entry.joints;
  const scratch = new Vector3();
  if (!readVec(joints[a], out) || !readVec(joints[b], scratch)) return false;
  out.add(scratch).multiplyScalar(0.5);
  return true;
}

export interface Label {
  id: number;
  text: string;
  /** Null while a joint of the role is missing. */
  position: Vector3 | null;
}

/** Number labels for the sampled trackers that have a role. */
export function trackerLabels(trackers: readonly TrackerView[], joints: Record<string, Vec3> | undefined): Label[] {
  const labels: Label[] = [];
  for (const tracker of trackers) {
    if (tracker.role === 'generic' || !roleEntry(tracker.role)) continue;
    const at = new Vector3();
    labels.push({ id: tracker.id, text: String(tracker.id + 1), position: roleMidpoint(tracker.role, joints, at) ? at : null });
  }
  return labels;
}

/** Fallback-figure segments that an active tracker's role drives. */
export function trackedSegments(trackers: readonly TrackerView[]): Set<Segment> {
  const segments = new Set<Segment>();
  for (const tracker of trackers) if (tracker.active) for (const segment of roleEntry(tracker.role)?.drives ?? []) segments.add(segment);
  return segments;
}
