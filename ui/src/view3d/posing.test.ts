import { Euler, Quaternion, Vector3 } from 'three';
import { describe, expect, it } from 'vitest';
import { trackerView } from '../testing/fixtures';
import type { Quat } from '../store/types';
import {
  AvatarPoser,
  avatarScale,
  placeAvatar,
  placeVirtualTracker,
  roleMidpoint,
  trackedSegments,
  trackerLabels,
  type BoneNode,
} from './posing';
import { BONE_MAP, type AvatarBone } from './tables';

const q = (x: number, y: number, z: number): Quat => {
  const r = new Quaternion().setFromEuler(new Euler(x, y, z));
  return [r.x, r.y, r.z, r.w];
};
const deg = Math.PI / 180;

function avatar(): Record<AvatarBone, BoneNode> {
  return Object.fromEntries(BONE_MAP.map((row) => [row.bone, { quaternion: new Quaternion() }])) as Record<AvatarBone, BoneNode>;
}

function worldOf(bones: Record<AvatarBone, BoneNode>, bone: AvatarBone): Quaternion {
  const chain: AvatarBone[] = [];
  for (let b: AvatarBone | null = bone; b; b = BONE_MAP.find((row) => row.bone === b)!.parent) chain.unshift(b);
  return chain.reduce((acc, b) => acc.multiply(bones[b].quaternion), new Quaternion());
}

function expectQuat(actual: Quaternion, expected: Quaternion) {
  expect(Math.abs(actual.dot(expected))).toBeCloseTo(1, 6);
}

describe('AvatarPoser', () => {
  const skeleton: Record<string, Quat> = {
    hip: q(0, 0.3, 0),
    waist: q(0.1, 0.3, 0),
    chest: q(0.2, 0.3, 0),
    head: q(0.6, 0.3, 0),
    left_upper_arm: q(0, 0, -0.4),
    left_lower_arm: q(0.3, 0, -0.4),
    left_hand: q(0.3, 0, -0.2),
    right_upper_arm: q(0, 0, 0.4),
    right_lower_arm: q(0.2, 0, 0.5),
    right_hand: q(0.1, 0, 0.5),
    left_upper_leg: q(-0.5, 0, 0),
    left_lower_leg: q(0.4, 0, 0),
    left_foot: q(0, 0.2, 0),
  };

  it('gives every bone the world rotation of its skeleton bone, the neck halfway, the arms ±80° about z', () => {
    const bones = avatar();
    new AvatarPoser(bones).apply(skeleton, 1 / 60);
    const world = (name: string) => new Quaternion(...skeleton[name]!);
    const aboutZ = (d: number) => new Quaternion().setFromAxisAngle(new Vector3(0, 0, 1), d * deg);
    expectQuat(worldOf(bones, 'hips'), world('hip'));
    expectQuat(worldOf(bones, 'upperChest'), world('chest'));
    expectQuat(worldOf(bones, 'neck'), world('chest').slerp(world('head'), 0.5));
    expectQuat(worldOf(bones, 'head'), world('head'));
    expectQuat(worldOf(bones, 'leftShoulder'), world('chest'));
    expectQuat(worldOf(bones, 'leftLowerArm'), world('left_lower_arm').multiply(aboutZ(80)));
    expectQuat(worldOf(bones, 'rightHand'), world('right_hand').multiply(aboutZ(-80)));
    expectQuat(worldOf(bones, 'leftFoot'), world('left_foot'));
  });

  it('keeps a bone missing from the frame at its last local rotation while the others move', () => {
    const bones = avatar();
    const poser = new AvatarPoser(bones);
    poser.apply(skeleton, 1 / 60);
    const hand = bones.leftHand.quaternion.clone();
    const arm = bones.leftLowerArm.quaternion.clone();
    const { left_hand: _, ...withoutHand } = skeleton;
    for (let i = 0; i < 10; i++) poser.apply({ ...withoutHand, left_lower_arm: q(1.2, 0, -0.4) }, 1 / 60);
    expect(bones.leftHand.quaternion.equals(hand)).toBe(true);
    expect(bones.leftLowerArm.quaternion.angleTo(arm)).toBeGreaterThan(0.1);
  });

  it('takes a local rotation from the nearest parent set in this frame', () => {
    const bones = avatar();
    // No waist and no chest: the spine and chest are skipped, so the head is relative to the hips.
    new AvatarPoser(bones).apply({ hip: q(0, 0.5, 0), head: q(0.3, 0.5, 0) }, 1 / 60);
    expectQuat(bones.head.quaternion, new Quaternion(...q(0, 0.5, 0)).invert().multiply(new Quaternion(...q(0.3, 0.5, 0))));
  });

  it('smooths with k = 1 − exp(−22·dt), dt at most 0.1 s, and ignores unreadable rotations', () => {
    const bones = avatar();
    const poser = new AvatarPoser(bones);
    poser.apply({ hip: [0, 0, 0, 1] }, 0.016);
    const turn = q(0, 1, 0);
    poser.apply({ hip: turn }, 0.05);
    const k = 1 - Math.exp(-22 * 0.05);
    expectQuat(bones.hips.quaternion, new Quaternion().slerp(new Quaternion(...turn), k));
    const before = bones.hips.quaternion.clone();
    poser.apply({ hip: [0, 0, 0, 0] as Quat }, 0.05);
    poser.apply({ hip: [NaN, 0, 0, 1] as Quat }, 0.05);
    expect(bones.hips.quaternion.equals(before)).toBe(true);
    poser.apply({ hip: turn }, 5); // capped at 0.1 s, so not yet all the way
    expect(bones.hips.quaternion.angleTo(new Quaternion(...turn))).toBeGreaterThan(1e-4);
  });
});

describe('placement', () => {
  it('scales a 1.9 m body on an avatar whose rest hips are at 1.0 m by 1.016 and puts the hips on the hip joint', () => {
    const body = { height: 1.9, upper_leg: 0.48, lower_leg: 0.46 };
    expect(avatarScale(body, 1.0)).toBeCloseTo(1.016, 9);
    const position = new Vector3();
    const scale = placeAvatar([0.2, 1.05, -0.3], body, new Vector3(0, 1, 0.02), position);
    expect(scale).toBeCloseTo(1.016, 9);
    expect(position.x).toBeCloseTo(0.2, 9);
    expect(position.y).toBeCloseTo(1.05 - 1.016, 9);
    expect(position.z).toBeCloseTo(-0.3 - 0.02 * 1.016, 9);
    expect(avatarScale(body, 0)).toBeCloseTo(1.016 / 0.1, 9); // rest height floored at 0.1
  });

  it('leaves the avatar in place without a hip joint or proportions', () => {
    const body = { height: 1.9, upper_leg: 0.48, lower_leg: 0.46 };
    expect(placeAvatar(undefined, body, new Vector3(0, 1, 0), new Vector3())).toBeNull();
    expect(placeAvatar([0, 1, 0], undefined, new Vector3(0, 1, 0), new Vector3())).toBeNull();
    expect(placeAvatar(['x', 1, 0], body, new Vector3(0, 1, 0), new Vector3())).toBeNull();
  });

  it.each([
    ['waist', [0, 1, 0], [0, 1.02, 0.105], 'back'],
    ['left_elbow', [0, 1, 0], [-0.055, 1.05, 0.01], 'left'],
    ['left_foot', [0, 0.1, 0], [0, 0.15, -0.02], 'up'],
  ] as const)('places the %s virtual tracker at its offset, facing %s', (point, at, expected, faces) => {
    const position = new Vector3();
    const rotation = new Quaternion();
    expect(placeVirtualTracker({ point, position: [...at], rotation: [0, 0, 0, 1] }, position, rotation)).toBe(true);
    expect(position.distanceTo(new Vector3(...expected))).toBeLessThan(1e-9);
    const forward = new Vector3(0, 0, -1).applyQuaternion(rotation);
    const facing = { back: [0, 0, 1], left: [-1, 0, 0], up: [0, 1, 0] }[faces];
    expect(forward.distanceTo(new Vector3(...facing))).toBeLessThan(1e-9);
  });

  it('turns the offset with the output and never draws the head', () => {
    const position = new Vector3();
    const rotation = new Quaternion();
    const halfTurn: Quat = [0, 1, 0, 0];
    placeVirtualTracker({ point: 'chest', position: [1, 1, 1], rotation: halfTurn }, position, rotation);
    expect(position.distanceTo(new Vector3(1, 1.02, 1.115))).toBeLessThan(1e-9);
    expect(placeVirtualTracker({ point: 'head', position: [0, 1.7, 0], rotation: [0, 0, 0, 1] }, position, rotation)).toBe(false);
  });

  it.each([
    ['a point that is no body point', { point: '__proto__', position: [0, 1, 0], rotation: [0, 0, 0, 1] }],
    ['a zero rotation', { point: 'chest', position: [0, 1, 0], rotation: [0, 0, 0, 0] }],
    ['a short position', { point: 'chest', position: [0, 1], rotation: [0, 0, 0, 1] }],
  ])('hides the virtual tracker of an output with %s', (_, output) => {
    expect(placeVirtualTracker(output as never, new Vector3(), new Quaternion())).toBe(false);
  });
});

describe('markers and labels', () => {
  const joints = { left_wrist: [-0.3, 0.9, 0] as [number, number, number], waist: [0, 1, 0] as [number, number, number], hip: [0, 0.9, 0] as [number, number, number] };

  it('labels a left_wrist tracker on the wrist joint; the wrist drives no segment', () => {
    const labels = trackerLabels([trackerView(4, { role: 'left_wrist' }), trackerView(0, { role: 'generic' })], joints);
    expect(labels).toHaveLength(1);
    expect(labels[0]!.text).toBe('5');
    expect(labels[0]!.position!.toArray()).toEqual([-0.3, 0.9, 0]);
    expect(trackedSegments([trackerView(4, { role: 'left_wrist' })]).size).toBe(0);
  });

  it('marks the midpoint of the role joints and hides while one is missing', () => {
    const at = new Vector3();
    expect(roleMidpoint('waist', joints, at)).toBe(true);
    expect(at.y).toBeCloseTo(0.95, 9);
    expect(roleMidpoint('left_knee', joints, at)).toBe(false);
    expect(trackerLabels([trackerView(1, { role: 'left_knee' })], joints)[0]!.position).toBeNull();
  });

  it('ignores a role that is no role', () => {
    const odd = [trackerView(2, { role: '__proto__' as never }), trackerView(3, { role: 'constructor' as never })];
    expect(trackerLabels(odd, joints)).toEqual([]);
    expect(trackedSegments(odd).size).toBe(0);
    expect(roleMidpoint('toString', joints, new Vector3())).toBe(false);
  });

  it('draws segments as tracked only for active trackers', () => {
    const segments = trackedSegments([trackerView(0, { role: 'chest' }), trackerView(1, { role: 'waist', active: false })]);
    expect([...segments].sort()).toEqual(['left_shoulder', 'right_shoulder', 'upper_spine']);
  });
});
