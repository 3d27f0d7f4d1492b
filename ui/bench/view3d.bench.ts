// One rendered frame's posing and placement pass of the body view, without drawing: the avatar's bones,
// its scale and place, every virtual tracker and the number labels, for a 20-tracker frame.
// Target: under 0.3 ms.
import { Quaternion, Vector3 } from 'three';
import { bench, describe } from 'vitest';
import type { BodyPoint, OutputView, Quat, TrackerRole, Vec3 } from '../src/store/types';
import { trackerView, yaw } from '../src/testing/fixtures';
import { AvatarPoser, outputsByPoint, placeAvatar, placeVirtualTracker, trackerLabels } from '../src/view3d/posing';
import { BONE_MAP, ROLES, VIRTUAL_TRACKERS } from '../src/view3d/tables';

const SKELETON_BONES = [...new Set(BONE_MAP.map((row) => row.skeleton))];
const JOINTS = ['head', 'neck', 'chest', 'waist', 'hip', 'left_hip', 'right_hip', 'left_knee', 'right_knee', 'left_ankle', 'right_ankle', 'left_toe', 'right_toe', 'left_shoulder', 'right_shoulder', 'left_elbow', 'right_elbow', 'left_wrist', 'right_wrist'];
const roles = Object.keys(ROLES) as TrackerRole[];

function skeleton(k: number) {
  const bones: Record<string, Quat> = Object.fromEntries(SKELETON_BONES.map((name, i) => [name, yaw(0.05 * i + 0.2 * k)]));
  const joints: Record<string, Vec3> = Object.fromEntries(JOINTS.map((name, i) => [name, [0.01 * i, 1 + 0.02 * i, 0.1 * k]]));
  const outputs: OutputView[] = (Object.keys(VIRTUAL_TRACKERS) as BodyPoint[]).map((point, i) => ({
    point,
    position: [0.02 * i, 1, k],
    rotation: yaw(0.1 * i),
  }));
  return { bones, joints, outputs };
}

const frames = [skeleton(0), skeleton(1)];
const trackers = Array.from({ length: 20 }, (_, i) => trackerView(i, { role: roles[i % roles.length]! }));
const nodes = Object.fromEntries(BONE_MAP.map((row) => [row.bone, { quaternion: new Quaternion() }]));
const poser = new AvatarPoser(nodes);
const body = { height: 1.8, upper_leg: 0.45, lower_leg: 0.44 };
const rest = new Vector3(0, 1, 0);
const position = new Vector3();
const trackerPosition = new Vector3();
const trackerRotation = new Quaternion();
let n = 0;

describe('body view frame of 20 trackers', () => {
  bench('posing and placement: bones, virtual trackers, labels', () => {
    const frame = frames[n++ & 1]!;
    placeAvatar(frame.joints.hip, body, rest, position);
    poser.apply(frame.bones, 1 / 60);
    for (const output of outputsByPoint(frame.outputs).values()) placeVirtualTracker(output, trackerPosition, trackerRotation);
    trackerLabels(trackers, frame.joints);
  });
});
