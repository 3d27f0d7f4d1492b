// Tracker previews: small square views of the tracker model, all drawn into one transparent canvas laid
// over a screen. Live previews turn with their tracker's rotation from the latest frame; idle ones (and
// inactive trackers, at 30 %) turn by themselves.
import { Color, Euler, PerspectiveCamera, Quaternion, Scene, Vector2, Vector3, WebGLRenderer, type Object3D } from 'three';
import type { Store } from '../store/store';
import type { SceneColors } from './colors';
import { readQuat } from './posing';
import { createLights, SMALL_VIEW_LIGHTS, trackerCopy } from './scene';

export interface PreviewRequest {
  element: HTMLElement;
  /** A live preview of this tracker; none for the idle preview. */
  trackerId?: number;
  active: boolean;
  /** Camera distance in metres (0.1 unless told otherwise). */
  distance?: number;
}

interface Preview {
  request: PreviewRequest;
  camera: PerspectiveCamera;
  model: { object: Object3D; dispose(): void } | null;
  opacity: number;
  rotation: Quaternion;
}

const IDLE = new Euler();

/** The idle turn at time t: about x by 0.35·sin(0.7·t), about the vertical by 0.6·t. */
export function idleRotation(t: number, out: Quaternion): Quaternion {
  return out.setFromEuler(IDLE.set(0.35 * Math.sin(0.7 * t), 0.6 * t, 0, 'YXZ'));
}

/** Moves `current` toward the tracker's latest rotation; a tracker missing from the frame keeps its last. */
export function followTracker(current: Quaternion, target: unknown, dt: number, scratch = new Quaternion()): void {
  if (!readQuat(target, scratch)) return;
  current.slerp(scratch, 1 - Math.exp(-18 * Math.min(Math.max(dt, 0), 0.1)));
}

export class PreviewRenderer {
  private readonly renderer: WebGLRenderer;
  private readonly scene = new Scene();
  private readonly lights = createLights(SMALL_VIEW_LIGHTS);
  private readonly previews = new Map<PreviewRequest, Preview>();
  private model: Object3D | null = null;
  private handle = 0;
  private last = 0;
  private readonly scratch = new Quaternion();
  private readonly size = new Vector2();

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly store: Store,
  ) {
    this.renderer = new WebGLRenderer({ canvas, alpha: true, antialias: true });
    this.renderer.setPixelRatio(Math.min(Math.max(globalThis.devicePixelRatio || 1, 1), 2));
    this.renderer.setClearColor(new Color(0x000000), 0);
    this.renderer.setScissorTest(true);
    this.scene.add(this.lights.group);
  }

  applyColors(colors: SceneColors): void {
    this.lights.apply(colors);
  }

  setModel(model: Object3D): void {
    this.model = model;
    for (const preview of this.previews.values()) this.dress(preview);
  }

  add(request: PreviewRequest): void {
    const d = request.distance ?? 0.1;
    const camera = new PerspectiveCamera(34, 1, 0.005, 2);
    camera.position.set(0, 0.25 * d, -d);
    camera.lookAt(new Vector3());
    const preview: Preview = { request, camera, model: null, opacity: 1, rotation: new Quaternion() };
    this.previews.set(request, preview);
    this.dress(preview);
  }

  remove(request: PreviewRequest): void {
    const preview = this.previews.get(request);
    if (!preview) return;
    if (preview.model) {
      this.scene.remove(preview.model.object);
      preview.model.dispose();
    }
    this.previews.delete(request);
  }

  /** Gives a preview its own model copy, at 30 % for an inactive tracker. */
  private dress(preview: Preview): void {
    if (!this.model) return;
    const opacity = preview.request.trackerId !== undefined && !preview.request.active ? 0.3 : 1;
    if (preview.model && preview.opacity === opacity) return;
    if (preview.model) {
      this.scene.remove(preview.model.object);
      preview.model.dispose();
    }
    preview.model = trackerCopy(this.model, opacity);
    preview.opacity = opacity;
    preview.model.object.visible = false;
    this.scene.add(preview.model.object);
  }

  start(): void {
    const tick = (now: number) => {
      this.handle = requestAnimationFrame(tick);
      const dt = this.last ? Math.min((now - this.last) / 1000, 0.1) : 0;
      this.last = now;
      this.draw(dt, now / 1000);
    };
    this.handle = requestAnimationFrame(tick);
  }

  stop(): void {
    cancelAnimationFrame(this.handle);
  }

  dispose(): void {
    this.stop();
    for (const request of [...this.previews.keys()]) this.remove(request);
    this.renderer.dispose();
  }

  private draw(dt: number, t: number): void {
    const box = this.canvas.getBoundingClientRect();
    const width = Math.round(box.width);
    const height = Math.round(box.height);
    if (width < 1 || height < 1) return;
    const size = this.renderer.getSize(this.size);
    if (size.x !== width || size.y !== height) this.renderer.setSize(width, height, false);
    this.renderer.setScissor(0, 0, width, height);
    this.renderer.clear();
    const trackers = this.store.frameRef.current?.trackers;
    for (const preview of this.previews.values()) {
      const model = preview.model?.object;
      if (!model) continue;
      const { request } = preview;
      if (request.trackerId !== undefined && request.active) {
        const tracker = Array.isArray(trackers) ? trackers.find((tr) => tr?.id === request.trackerId) : undefined;
        followTracker(preview.rotation, tracker?.rotation, dt, this.scratch);
      } else {
        this.dress(preview);
        idleRotation(t, preview.rotation);
      }
      const rect = request.element.getBoundingClientRect();
      const left = rect.left - box.left;
      const top = rect.top - box.top;
      if (rect.width < 1 || left + rect.width < 0 || top + rect.height < 0 || left > width || top > height) continue;
      const bottom = height - top - rect.height;
      this.renderer.setViewport(left, bottom, rect.width, rect.height);
      this.renderer.setScissor(left, bottom, rect.width, rect.height);
      preview.camera.aspect = rect.width / rect.height;
      preview.camera.updateProjectionMatrix();
      model.quaternion.copy(preview.rotation);
      model.visible = true;
      this.renderer.render(this.scene, preview.camera);
      model.visible = false;
    }
  }
}
