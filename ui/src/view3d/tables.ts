// The body view's fixed tables: which avatar bone follows which skeleton bone, what each tracker role
// drives and marks, where virtual trackers sit, and the target poses of the resets.
import type { BodyPoint, TrackerRole, Vec3 } from '../store/types';

export type AvatarBone =
  | 'hips'
  | 'spine'
  | 'chest'
  | 'upperChest'
  | 'neck'
  | 'head'
  | 'leftShoulder'
  | 'leftUpperArm'
  | 'leftLowerArm'
  | 'leftHand'
  | 'rightShoulder'
  | 'rightUpperArm'
  | 'rightLowerArm'
  | 'rightHand'
  | 'leftUpperLeg'
  | 'leftLowerLeg'
  | 'leftFoot'
  | 'rightUpperLeg'
  | 'rightLowerLeg'
  | 'rightFoot';

export interface BoneMapRow {
  bone: AvatarBone;
  parent: AvatarBone | null;
  skeleton: string;
  /** Turn about z applied on the right of the world rotation, in degrees. */
  armOffset?: number;
  /** The neck: halfway from the chest toward the head. */
  halfwayToHead?: boolean;
}

/** In order: a bone's parent always comes before it. */
export const BONE_MAP: readonly BoneMapRow[] = [
  { bone: 'hips', parent: null, skeleton: 'hip' },
  { bone: 'spine', parent: 'hips', skeleton: 'waist' },
  { bone: 'chest', parent: 'spine', skeleton: 'chest' },
  { bone: 'upperChest', parent: 'chest', skeleton: 'chest' },
  { bone: 'neck', parent: 'upperChest', skeleton: 'chest', halfwayToHead: true },
  { bone: 'head', parent: 'neck', skeleton: 'head' },
  { bone: 'leftShoulder', parent: 'upperChest', skeleton: 'chest' },
  { bone: 'leftUpperArm', parent: 'leftShoulder', skeleton: 'left_upper_arm', armOffset: 80 },
  { bone: 'leftLowerArm', parent: 'leftUpperArm', skeleton: 'left_lower_arm', armOffset: 80 },
  { bone: 'leftHand', parent: 'leftLowerArm', skeleton: 'left_hand', armOffset: 80 },
  { bone: 'rightShoulder', parent: 'upperChest', skeleton: 'chest' },
  { bone: 'rightUpperArm', parent: 'rightShoulder', skeleton: 'right_upper_arm', armOffset: -80 },
  { bone: 'rightLowerArm', parent: 'rightUpperArm', skeleton: 'right_lower_arm', armOffset: -80 },
  { bone: 'rightHand', parent: 'rightLowerArm', skeleton: 'right_hand', armOffset: -80 },
  { bone: 'leftUpperLeg', parent: 'hips', skeleton: 'left_upper_leg' },
  { bone: 'leftLowerLeg', parent: 'leftUpperLeg', skeleton: 'left_lower_leg' },
  { bone: 'leftFoot', parent: 'leftLowerLeg', skeleton: 'left_foot' },
  { bone: 'rightUpperLeg', parent: 'hips', skeleton: 'right_upper_leg' },
  { bone: 'rightLowerLeg', parent: 'rightUpperLeg', skeleton: 'right_lower_leg' },
  { bone: 'rightFoot', parent: 'rightLowerLeg', skeleton: 'right_foot' },
];

export type Segment =
  | 'neck'
  | 'upper_spine'
  | 'lower_spine'
  | 'pelvis'
  | 'left_hip'
  | 'right_hip'
  | 'left_upper_leg'
  | 'right_upper_leg'
  | 'left_lower_leg'
  | 'right_lower_leg'
  | 'left_foot'
  | 'right_foot'
  | 'left_shoulder'
  | 'right_shoulder'
  | 'left_upper_arm'
  | 'right_upper_arm'
  | 'left_lower_arm'
  | 'right_lower_arm';

/** Segments of the fallback figure: from joint, to joint, radius in metres. */
export const SEGMENTS: Readonly<Record<Segment, readonly [string, string, number]>> = {
  neck: ['head', 'neck', 0.045],
  upper_spine: ['neck', 'chest', 0.085],
  lower_spine: ['chest', 'waist', 0.08],
  pelvis: ['waist', 'hip', 0.085],
  left_hip: ['hip', 'left_hip', 0.06],
  right_hip: ['hip', 'right_hip', 0.06],
  left_upper_leg: ['left_hip', 'left_knee', 0.06],
  right_upper_leg: ['right_hip', 'right_knee', 0.06],
  left_lower_leg: ['left_knee', 'left_ankle', 0.048],
  right_lower_leg: ['right_knee', 'right_ankle', 0.048],
  left_foot: ['left_ankle', 'left_toe', 0.038],
  right_foot: ['right_ankle', 'right_toe', 0.038],
  left_shoulder: ['neck', 'left_shoulder', 0.05],
  right_shoulder: ['neck', 'right_shoulder', 0.05],
  left_upper_arm: ['left_shoulder', 'left_elbow', 0.042],
  right_upper_arm: ['right_shoulder', 'right_elbow', 0.042],
  left_lower_arm: ['left_elbow', 'left_wrist', 0.036],
  right_lower_arm: ['right_elbow', 'right_wrist', 0.036],
};

type PlacedRole = Exclude<TrackerRole, 'generic'>;

/** Per role: the fallback segments it drives and the two joints whose midpoint marks it. */
export const ROLES: Readonly<Record<PlacedRole, { drives: readonly Segment[]; joints: readonly [string, string] }>> = {
  head: { drives: ['neck'], joints: ['head', 'neck'] },
  chest: { drives: ['upper_spine', 'left_shoulder', 'right_shoulder'], joints: ['neck', 'chest'] },
  waist: { drives: ['pelvis', 'left_hip', 'right_hip', 'lower_spine'], joints: ['waist', 'hip'] },
  left_knee: { drives: ['left_upper_leg'], joints: ['left_hip', 'left_knee'] },
  right_knee: { drives: ['right_upper_leg'], joints: ['right_hip', 'right_knee'] },
  left_ankle: { drives: ['left_lower_leg'], joints: ['left_knee', 'left_ankle'] },
  right_ankle: { drives: ['right_lower_leg'], joints: ['right_knee', 'right_ankle'] },
  left_foot: { drives: ['left_foot'], joints: ['left_ankle', 'left_toe'] },
  right_foot: { drives: ['right_foot'], joints: ['right_ankle', 'right_toe'] },
  left_elbow: { drives: ['left_upper_arm'], joints: ['left_shoulder', 'left_elbow'] },
  right_elbow: { drives: ['right_upper_arm'], joints: ['right_shoulder', 'right_elbow'] },
  left_hand: { drives: ['left_lower_arm'], joints: ['left_elbow', 'left_wrist'] },
  right_hand: { drives: ['right_lower_arm'], joints: ['right_elbow', 'right_wrist'] },
  neck: { drives: ['neck'], joints: ['head', 'neck'] },
  upper_chest: { drives: ['upper_spine'], joints: ['neck', 'chest'] },
  hip: { drives: ['pelvis'], joints: ['waist', 'hip'] },
  left_shoulder: { drives: ['left_shoulder'], joints: ['neck', 'left_shoulder'] },
  right_shoulder: { drives: ['right_shoulder'], joints: ['neck', 'right_shoulder'] },
  left_wrist: { drives: [], joints: ['left_wrist', 'left_wrist'] },
  right_wrist: { drives: [], joints: ['right_wrist', 'right_wrist'] },
};

/** A role's entry; none for "generic" or a name that is no role (roles come from the server). */
export function roleEntry(role: string) {
  return Object.hasOwn(ROLES, role) ? ROLES[role as PlacedRole] : undefined;
}

export type Facing = 'front' | 'back' | 'up' | 'left' | 'right';

/** Where a virtual tracker sits in its output's frame, and which way its model faces. The head has none. */
export const VIRTUAL_TRACKERS: Readonly<Partial<Record<BodyPoint, { offset: Vec3; faces: Facing }>>> = {
  chest: { offset: [0, 0.02, -0.115], faces: 'front' },
  waist: { offset: [0, 0.02, 0.105], faces: 'back' },
  left_knee: { offset: [0, 0.09, -0.07], faces: 'front' },
  right_knee: { offset: [0, 0.09, -0.07], faces: 'front' },
  left_foot: { offset: [0, 0.05, -0.02], faces: 'up' },
  right_foot: { offset: [0, 0.05, -0.02], faces: 'up' },
  left_elbow: { offset: [-0.055, 0.05, 0.01], faces: 'left' },
  right_elbow: { offset: [0.055, 0.05, 0.01], faces: 'right' },
  neck: { offset: [0, 0.01, 0.06], faces: 'back' },
  upper_chest: { offset: [0, 0.02, -0.11], faces: 'front' },
  hip: { offset: [0, 0.02, 0.105], faces: 'back' },
  left_shoulder: { offset: [-0.04, 0.05, 0], faces: 'left' },
  right_shoulder: { offset: [0.04, 0.05, 0], faces: 'right' },
  left_lower_arm: { offset: [-0.05, 0.05, 0.01], faces: 'left' },
  right_lower_arm: { offset: [0.05, 0.05, 0.01], faces: 'right' },
  left_hand: { offset: [-0.04, 0.03, 0], faces: 'left' },
  right_hand: { offset: [0.04, 0.03, 0], faces: 'right' },
  left_lower_leg: { offset: [0, 0.09, -0.06], faces: 'front' },
  right_lower_leg: { offset: [0, 0.09, -0.06], faces: 'front' },
};

/** The kinds a countdown can illustrate: the resets and the body measurements. */
/** A point's virtual tracker placement; none for the head or a name that is no body point. */
export function virtualTrackerEntry(point: string) {
  return Object.hasOwn(VIRTUAL_TRACKERS, point) ? VIRTUAL_TRACKERS[point as BodyPoint] : undefined;
}

export type PoseKind =
  | 'full'
  | 'yaw'
  | 'headset'
  | 'mounting'
  | 'foot_mounting'
  | 'foot_mounting_right'
  | 'tpose'
  | 'floor';

export type Prop = 'none' | 'arrow' | 'headset' | 'controller';

/** Bone turns: [axis, degrees] about x or z. */
type Turn = readonly ['x' | 'z', number];

export const POSE_BONES = [
  'hip',
  'waist',
  'chest',
  'head',
  'left_upper_arm',
  'left_lower_arm',
  'right_upper_arm',
  'right_lower_arm',
  'left_upper_leg',
  'left_lower_leg',
  'left_foot',
  'right_upper_leg',
  'right_lower_leg',
  'right_foot',
] as const;

export interface PoseEntry {
  bones: Partial<Record<(typeof POSE_BONES)[number], Turn>>;
  azimuth: number;
  prop: Prop;
}

const both = (side: 'upper_leg' | 'lower_leg' | 'upper_arm' | 'lower_arm', turn: Turn) => ({
  [`left_${side}`]: turn,
  [`right_${side}`]: turn,
});

export const POSES: Readonly<Record<PoseKind, PoseEntry>> = {
  full: { bones: {}, azimuth: 20, prop: 'none' },
  yaw: { bones: {}, azimuth: 20, prop: 'arrow' },
  headset: { bones: {}, azimuth: 20, prop: 'headset' },
  mounting: {
    bones: {
      hip: ['x', -25],
      waist: ['x', -38],
      chest: ['x', -44],
      head: ['x', -8],
      ...both('upper_leg', ['x', 50]),
      ...both('lower_leg', ['x', -25]),
      ...both('upper_arm', ['x', -25]),
      ...both('lower_arm', ['x', 80]),
    },
    azimuth: 90,
    prop: 'none',
  },
  foot_mounting: {
    bones: { left_upper_leg: ['x', 30], left_lower_leg: ['x', 4], left_foot: ['x', 30] },
    azimuth: 90,
    prop: 'none',
  },
  foot_mounting_right: {
    bones: { right_upper_leg: ['x', 30], right_lower_leg: ['x', 4], right_foot: ['x', 30] },
    azimuth: 90,
    prop: 'none',
  },
  tpose: {
    bones: {
      left_upper_arm: ['z', -90],
      left_lower_arm: ['z', -90],
      right_upper_arm: ['z', 90],
      right_lower_arm: ['z', 90],
    },
    azimuth: 0,
    prop: 'controller',
  },
  floor: {
    bones: {
      hip: ['x', -35],
      waist: ['x', -48],
      chest: ['x', -52],
      head: ['x', -30],
      ...both('upper_leg', ['x', 85]),
      ...both('lower_leg', ['x', -55]),
      ...both('upper_arm', ['x', 10]),
      ...both('lower_arm', ['x', 8]),
    },
    azimuth: 90,
    prop: 'controller',
  },
};

export function isPoseKind(kind: unknown): kind is PoseKind {
  return typeof kind === 'string' && Object.hasOwn(POSES, kind);
}
