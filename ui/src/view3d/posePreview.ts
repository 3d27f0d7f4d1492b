// The pose preview: a second copy of the avatar acting out the target pose of a reset. One for the page;
// it renders continuously while a countdown shows a kind and only on demand otherwise.
import type { VRM } from '@pixiv/three-vrm';
import { Box3, Group, MathUtils, PerspectiveCamera, Quaternion, Scene, Vector3, WebGLRenderer } from 'three';
import type { Quat } from '../store/types';
import { avatarBones } from './avatar';
import type { SceneColors } from './colors';
import { AvatarPoser } from './posing';
import { BODY_LIGHTS, createFloorRing, createLights, createProps } from './scene';
import { POSE_BONES, POSES, type PoseKind } from './tables';

const AXES = { x: new Vector3(1, 0, 0), z: new Vector3(0, 0, 1) };

/** The kind's target rotation of each of the 14 bones (the identity where it names none). */
export function poseTargets(kind: PoseKind): Record<(typeof POSE_BONES)[number], Quaternion> {
  const bones = POSES[kind].bones;
  return Object.fromEntries(
    POSE_BONES.map((name) => {
      const turn = bones[name];
      return [name, turn ? new Quaternion().setFromAxisAngle(AXES[turn[0]], MathUtils.degToRad(turn[1])) : new Quaternion()];
    }),
  ) as Record<(typeof POSE_BONES)[number], Quaternion>;
}

export class PosePreview {
  readonly renderer: WebGLRenderer;
  readonly scene = new Scene();
  readonly camera = new PerspectiveCamera(28, 400 / 380, 0.1, 50);
  kind: PoseKind = 'full';
  warm = false;
  private readonly lights = createLights({ ...BODY_LIGHTS, shadows: false });
  private readonly ring = createFloorRing('pose');
  private readonly props = createProps();
  private readonly poser: AvatarPoser;
  private readonly bones = Object.fromEntries(POSE_BONES.map((n) => [n, new Quaternion()])) as Record<string, Quaternion>;
  private readonly record: Record<string, Quat> = {};
  private readonly scale: number;
  private readonly ankle: number;
  private azimuth = 20;
  private readonly v = new Vector3();
  private readonly w = new Vector3();
  private readonly holder = new Group();

  constructor(
    readonly canvas: HTMLCanvasElement,
    private readonly vrm: VRM,
  ) {
    this.renderer = new WebGLRenderer({ canvas, alpha: true, antialias: true });
    this.renderer.setPixelRatio(Math.min(Math.max(globalThis.devicePixelRatio || 1, 1), 2));
    this.renderer.setClearColor(0x000000, 0);
    // Fit once, in the rest pose at scale 1: a 1.7 m figure standing at its ankle height.
    vrm.scene.scale.setScalar(1);
    vrm.scene.position.set(0, 0, 0);
    vrm.scene.updateMatrixWorld(true);
    const height = new Box3().setFromObject(vrm.scene).getSize(this.v).y;
    this.scale = 1.7 / Math.max(height, 0.5);
    const foot = vrm.humanoid.getRawBoneNode('leftFoot');
    this.ankle = foot ? foot.getWorldPosition(this.v).y : 0.08;
    this.poser = new AvatarPoser(avatarBones(vrm));
    vrm.humanoid.getRawBoneNode('head')?.add(this.props.headset);
    this.holder.add(this.props.arrow, this.props.controller);
    this.scene.add(this.lights.group, this.ring.group, this.holder, vrm.scene);
  }

  applyColors(colors: SceneColors): void {
    this.lights.apply(colors);
    this.ring.apply(colors);
    this.props.apply(colors);
  }

  setSize(width: number, height: number): void {
    if (width < 1 || height < 1) return;
    this.renderer.setSize(width, height, false);
    this.camera.aspect = width / height;
    this.camera.updateProjectionMatrix();
  }

  /** One frame: bones toward the kind's pose, the figure on its feet, the camera toward the kind's azimuth. */
  frame(dt: number): void {
    dt = Math.min(Math.max(dt, 0), 0.1);
    const entry = POSES[this.kind];
    const targets = poseTargets(this.kind);
    const k = 1 - Math.exp(-5 * dt);
    for (const name of POSE_BONES) {
      const q = this.bones[name]!.slerp(targets[name], k);
      this.record[name] = [q.x, q.y, q.z, q.w];
    }
    this.poser.apply(this.record, dt);
    const scene = this.vrm.scene;
    scene.scale.setScalar(this.scale);
    scene.position.set(0, 0, 0);
    this.vrm.update(dt);
    scene.updateMatrixWorld(true);
    const left = this.vrm.humanoid.getRawBoneNode('leftFoot');
    const right = this.vrm.humanoid.getRawBoneNode('rightFoot');
    if (left && right) {
      left.getWorldPosition(this.v);
      right.getWorldPosition(this.w);
      scene.position.set(-(this.v.x + this.w.x) / 2, this.ankle * this.scale - Math.min(this.v.y, this.w.y), -(this.v.z + this.w.z) / 2);
      scene.updateMatrixWorld(true);
    }

    this.props.arrow.visible = entry.prop === 'arrow';
    this.props.headset.visible = entry.prop === 'headset';
    this.props.controller.visible = entry.prop === 'controller';
    this.props.arrow.rotation.y -= 1.2 * dt;
    const hand = this.vrm.humanoid.getRawBoneNode('rightHand');
    if (entry.prop === 'controller' && hand) {
      hand.getWorldPosition(this.v);
      this.props.controller.position.set(this.v.x, 0, this.v.z);
    }

    this.azimuth += (entry.azimuth - this.azimuth) * (1 - Math.exp(-3 * dt));
    const a = MathUtils.degToRad(this.azimuth);
    this.camera.position.set(4 * Math.sin(a), 1, -4 * Math.cos(a));
    this.camera.lookAt(0, 0.82, 0);
    this.renderer.render(this.scene, this.camera);
    this.warm = true;
  }

  dispose(): void {
    this.renderer.dispose();
  }
}
