// The body view: one renderer, scene and avatar for the page's life. Each rendered frame reads the latest
// "frame" straight from the store (never through signals), so the rest of the page is not redrawn.
import type { VRM } from '@pixiv/three-vrm';
import {
  Color,
  Fog,
  Group,
  PCFShadowMap,
  PerspectiveCamera,
  Scene,
  Vector3,
  WebGLRenderer,
  type Object3D,
} from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import type { Store } from '../store/store';
import type { BodyPoint, TrackerRole } from '../store/types';
import type { SceneColors } from './colors';
import { avatarBones } from './avatar';
import {
  AvatarPoser,
  outputsByPoint,
  placeAvatar,
  placeVirtualTracker,
  readVec,
  roleMidpoint,
  trackedSegments,
  trackerLabels,
} from './posing';
import {
  BODY_LIGHTS,
  createFloorRing,
  createInfiniteGrid,
  createLights,
  createMarker,
  createShadowGround,
  FallbackFigure,
  trackerCopy,
} from './scene';
import { VIRTUAL_TRACKERS } from './tables';

export interface ViewOptions {
  highlight: TrackerRole | null;
  labels: boolean;
  trackerModels: boolean;
}

export type AvatarStatus = { state: 'loading'; progress: number } | { state: 'ready' } | { state: 'failed' };

const TARGET = new Vector3(0, 0.95, 0);

export class BodyView {
  readonly renderer: WebGLRenderer;
  readonly scene = new Scene();
  readonly camera = new PerspectiveCamera(38, 1, 0.05, 100);
  readonly controls: OrbitControls;
  readonly figure = new FallbackFigure();
  avatar: VRM | null = null;
  status: AvatarStatus = { state: 'loading', progress: 0 };
  options: ViewOptions = { highlight: null, labels: false, trackerModels: false };

  private readonly lights = createLights(BODY_LIGHTS);
  private readonly grid = createInfiniteGrid();
  private readonly ring = createFloorRing('body');
  private readonly marker = createMarker();
  private readonly virtualTrackers = new Group();
  private readonly trackerNodes = new Map<BodyPoint, Object3D>();
  private poser: AvatarPoser | null = null;
  private readonly restOffset = new Vector3(0, 1, 0);
  private readonly labelNodes = new Map<number, HTMLElement>();
  private readonly labelTransforms = new Map<number, string>();
  private readonly v = new Vector3();
  private frameHandle = 0;
  private last = 0;
  private started = 0;

  constructor(
    readonly canvas: HTMLCanvasElement,
    private readonly labelLayer: HTMLElement,
    private readonly store: Store,
  ) {
    this.renderer = new WebGLRenderer({ canvas, antialias: true });
    this.renderer.setPixelRatio(Math.min(Math.max(globalThis.devicePixelRatio || 1, 1), 2));
    this.renderer.shadowMap.enabled = true;
    this.renderer.shadowMap.type = PCFShadowMap;
    this.camera.position.set(1.3, 1.45, -3.4);
    this.controls = new OrbitControls(this.camera, canvas);
    this.controls.target.copy(TARGET);
    this.controls.minDistance = 1;
    this.controls.maxDistance = 8;
    this.controls.maxPolarAngle = 0.49 * Math.PI;
    this.controls.enablePan = false;
    this.controls.update();
    this.figure.group.visible = false;
    this.virtualTrackers.visible = false;
    this.scene.add(
      this.lights.group,
      this.grid.mesh,
      createShadowGround(),
      this.ring.group,
      this.figure.group,
      this.virtualTrackers,
      this.marker.group,
    );
  }

  applyColors(colors: SceneColors): void {
    this.scene.background = new Color(colors.background);
    this.scene.fog = new Fog(colors.background, 5, 13);
    this.lights.apply(colors);
    this.grid.apply(colors);
    this.ring.apply(colors);
    this.marker.apply(colors);
  }

  setAvatar(vrm: VRM): void {
    this.avatar = vrm;
    vrm.scene.scale.setScalar(1);
    vrm.scene.position.set(0, 0, 0);
    vrm.scene.updateMatrixWorld(true);
    const hips = vrm.humanoid.getRawBoneNode('hips');
    if (hips) hips.getWorldPosition(this.restOffset);
    else this.restOffset.set(0, 1, 0);
    this.poser = new AvatarPoser(avatarBones(vrm));
    this.scene.add(vrm.scene);
    this.status = { state: 'ready' };
  }

  avatarFailed(): void {
    this.status = { state: 'failed' };
    this.figure.group.visible = true;
  }

  setTrackerModel(model: Object3D): void {
    for (const point of Object.keys(VIRTUAL_TRACKERS) as BodyPoint[]) {
      const { object } = trackerCopy(model);
      object.visible = false;
      this.trackerNodes.set(point, object);
      this.virtualTrackers.add(object);
    }
  }

  setSize(width: number, height: number): void {
    if (width < 1 || height < 1) return;
    this.renderer.setSize(width, height, false);
    this.camera.aspect = width / height;
    this.camera.updateProjectionMatrix();
  }

  start(): void {
    const tick = (now: number) => {
      this.frameHandle = requestAnimationFrame(tick);
      if (!this.started) this.started = this.last = now;
      const dt = Math.min(Math.max((now - this.last) / 1000, 0), 0.1);
      this.last = now;
      this.update(dt, (now - this.started) / 1000);
      this.renderer.render(this.scene, this.camera);
    };
    this.frameHandle = requestAnimationFrame(tick);
  }

  stop(): void {
    cancelAnimationFrame(this.frameHandle);
  }

  /** One frame of posing and placing; `elapsed` drives the pulse. */
  update(dt: number, elapsed: number): void {
    const skeleton = this.store.frameRef.current?.skeleton;
    const joints = skeleton?.joints;
    const hip = joints?.hip;
    const body = this.store.state.peek()?.settings?.body;

    if (this.avatar && this.poser) {
      const scale = placeAvatar(hip, body, this.restOffset, this.v);
      if (scale !== null) {
        this.poser.apply(skeleton?.bones, dt);
        this.avatar.scene.scale.setScalar(scale);
        this.avatar.scene.position.copy(this.v);
        this.avatar.update(Math.min(dt, 0.05));
      }
    } else if (this.status.state === 'failed') {
      this.figure.update(joints, skeleton?.bones, trackedSegments(this.store.trackers.peek()));
    }

    this.ring.group.rotation.y += 0.3 * dt;
    if (readVec(hip, this.v)) {
      this.ring.group.position.set(this.v.x, 0.002, this.v.z);
      this.v.y *= 0.95;
      const step = this.v.sub(this.controls.target).multiplyScalar(0.08);
      this.controls.target.add(step);
      this.camera.position.add(step);
    }
    this.controls.update();

    this.virtualTrackers.visible = this.options.trackerModels;
    if (this.options.trackerModels) {
      const outputs = outputsByPoint(skeleton?.outputs);
      for (const [point, node] of this.trackerNodes) {
        const output = outputs.get(point);
        node.visible = !!output && placeVirtualTracker(output, node.position, node.quaternion);
      }
    }

    const marker = this.marker.group;
    marker.visible = !!this.options.highlight && roleMidpoint(this.options.highlight, joints, marker.position);
    if (marker.visible) {
      marker.quaternion.copy(this.camera.quaternion);
      this.marker.pulse(elapsed);
    }

    this.updateLabels(joints);
  }

  private updateLabels(joints: Parameters<typeof trackerLabels>[1]): void {
    const labels = this.options.labels ? trackerLabels(this.store.trackers.peek(), joints) : [];
    // Without labels the canvas size is not read: reading it forces a layout on every drawn frame.
    if (labels.length === 0 && this.labelNodes.size === 0) return;
    const seen = new Set<number>();
    const width = this.canvas.clientWidth;
    const height = this.canvas.clientHeight;
    for (const label of labels) {
      seen.add(label.id);
      let node = this.labelNodes.get(label.id);
      if (!node) {
        node = document.createElement('div');
        node.className = 'viewport-label';
        this.labelLayer.append(node);
        this.labelNodes.set(label.id, node);
      }
      if (node.textContent !== label.text) node.textContent = label.text;
      const p = label.position?.project(this.camera);
      const shown = !!p && p.z < 1 && Math.abs(p.x) <= 1.2 && Math.abs(p.y) <= 1.2;
      // Written only on a change, in whole pixels: the view draws 60 times a second, and a label
      // that stands still must not touch the page each time.
      if (node.hidden === shown) node.hidden = !shown;
      if (shown) {
        const transform = `translate(${Math.round(((p.x + 1) / 2) * width)}px, ${Math.round(((1 - p.y) / 2) * height)}px) translate(-50%, -50%)`;
        if (this.labelTransforms.get(label.id) !== transform) {
          node.style.transform = transform;
          this.labelTransforms.set(label.id, transform);
        }
      }
    }
    for (const [id, node] of this.labelNodes) {
      if (!seen.has(id)) {
        node.remove();
        this.labelNodes.delete(id);
        this.labelTransforms.delete(id);
      }
    }
  }

  /** Plain numbers for checks: the avatar's bone rotations and place. */
  snapshot() {
    const bones: Record<string, number[]> = {};
    if (this.avatar) {
      for (const name of ['hips', 'spine', 'chest', 'neck', 'head', 'leftUpperArm', 'leftLowerArm', 'leftHand', 'rightUpperArm', 'leftUpperLeg'] as const) {
        const node = this.avatar.humanoid.getNormalizedBoneNode(name);
        if (node) bones[name] = node.quaternion.toArray();
      }
    }
    const hips = this.avatar?.humanoid.getRawBoneNode('hips')?.getWorldPosition(new Vector3()).toArray() ?? null;
    return {
      status: this.status.state,
      avatar: this.avatar?.scene.uuid ?? null,
      bones,
      hips,
      scale: this.avatar?.scene.scale.x ?? null,
      fallback: this.figure.group.visible,
      background: (this.scene.background as Color | null)?.getHexString() ?? null,
      keyLight: this.lights.group.children[1] ? (this.lights.group.children[1] as unknown as { intensity: number }).intensity : null,
      marker: this.marker.group.visible,
      virtualTrackers: [...this.trackerNodes.values()].filter((n) => n.visible).length,
    };
  }
}
