// Pieces of the 3-D scenes: light sets, the infinite grid, floor rings, the fallback figure, the highlight
// marker and the tracker model's materials. All built from three's objects; nothing here needs a canvas.
import {
  CircleGeometry,
  Color,
  ConeGeometry,
  CylinderGeometry,
  DirectionalLight,
  DoubleSide,
  Group,
  HemisphereLight,
  Mesh,
  MeshBasicMaterial,
  MeshPhysicalMaterial,
  MeshStandardMaterial,
  PlaneGeometry,
  Quaternion,
  RingGeometry,
  ShaderMaterial,
  ShadowMaterial,
  SphereGeometry,
  TorusGeometry,
  BoxGeometry,
  Vector3,
  type Material,
  type Object3D,
} from 'three';
import type { Vec3 } from '../store/types';
import type { SceneColors } from './colors';
import { readQuat, readVec } from './posing';
import { SEGMENTS, type Segment } from './tables';

const FLAT = new Quaternion().setFromAxisAngle(new Vector3(1, 0, 0), -Math.PI / 2);

export interface LightSet {
  group: Group;
  apply(colors: SceneColors): void;
}

interface LightLevels {
  hemisphere: number;
  key: [Vec3, number];
  cyan: [Vec3, number];
  purple: [Vec3, number];
  shadows: boolean;
}

export const BODY_LIGHTS: LightLevels = {
  hemisphere: 1.1,
  key: [[1.5, 3.5, -3], 2.2],
  cyan: [[-3, 2, 2.5], 1.4],
  purple: [[3, 2.5, 2.5], 1.2],
  shadows: true,
};

export const SMALL_VIEW_LIGHTS: LightLevels = {
  hemisphere: 1.3,
  key: [[1, 2, -2.5], 2.6],
  cyan: [[-2, 1, 1.5], 1.0],
  purple: [[2, 0.5, 1.5], 0.8],
  shadows: false,
};

/** A sky/ground hemisphere, a key light and two rim lights whose strengths follow the theme's factors. */
export function createLights(levels: LightLevels): LightSet {
  const group = new Group();
  const hemisphere = new HemisphereLight(0xffffff, 0xffffff, levels.hemisphere);
  const key = new DirectionalLight(0xffffff, levels.key[1]);
  key.position.set(...levels.key[0]);
  if (levels.shadows) {
    key.castShadow = true;
    key.shadow.mapSize.set(1024, 1024);
    const camera = key.shadow.camera;
    camera.left = camera.bottom = -3;
    camera.right = camera.top = 3;
    camera.near = 0.5;
    camera.far = 12;
  }
  const cyan = new DirectionalLight(0x00e5ff, levels.cyan[1]);
  cyan.position.set(...levels.cyan[0]);
  const purple = new DirectionalLight(0xb44dff, levels.purple[1]);
  purple.position.set(...levels.purple[0]);
  group.add(hemisphere, key, cyan, purple);
  return {
    group,
    apply(colors) {
      hemisphere.color.set(colors.sky);
      hemisphere.groundColor.set(colors.ground);
      key.intensity = levels.key[1] * colors.keyFactor;
      cyan.intensity = levels.cyan[1] * colors.rimFactor;
      purple.intensity = levels.purple[1] * colors.rimFactor;
    },
  };
}

/** A grid drawn in the floor plane around the camera: 0.25 m cells and 1 m sections, fading out by 11 m. */
export function createInfiniteGrid(): { mesh: Mesh; apply(colors: SceneColors): void } {
  const material = new ShaderMaterial({
    transparent: true,
    depthWrite: false,
    side: DoubleSide,
    uniforms: {
      cellSize: { value: 0.25 },
      cellThickness: { value: 0.5 },
      sectionSize: { value: 1 },
      sectionThickness: { value: 1.1 },
      cellColor: { value: new Color() },
      sectionColor: { value: new Color() },
      fadeDistance: { value: 11 },
      fadeStrength: { value: 1.6 },
    },
    vertexShader: /* glsl */ `
      varying vec3 worldPosition;
      uniform float fadeDistance;
      void main() {
        vec3 p = position.xzy * (1.0 + fadeDistance);
        p.xz += cameraPosition.xz;
        worldPosition = p;
        gl_Position = projectionMatrix * viewMatrix * vec4(p, 1.0);
      }`,
    fragmentShader: /* glsl */ `
      varying vec3 worldPosition;
      uniform float cellSize, cellThickness, sectionSize, sectionThickness, fadeDistance, fadeStrength;
      uniform vec3 cellColor, sectionColor;
      float grid(float size, float thickness) {
        vec2 r = worldPosition.xz / size;
        vec2 g = abs(fract(r - 0.5) - 0.5) / fwidth(r);
        float line = min(g.x, g.y) + 1.0 - thickness;
        return 1.0 - min(line, 1.0);
      }
      void main() {
        float d = 1.0 - min(distance(cameraPosition.xz, worldPosition.xz) / fadeDistance, 1.0);
        float cell = grid(cellSize, cellThickness);
        float section = grid(sectionSize, sectionThickness);
        gl_FragColor = vec4(mix(cellColor, sectionColor, min(1.0, sectionThickness * section)), (cell + section) * pow(d, fadeStrength));
        if (gl_FragColor.a <= 0.0) discard;
        #include <colorspace_fragment>
      }`,
  });
  const mesh = new Mesh(new PlaneGeometry(2, 2), material);
  mesh.frustumCulled = false;
  mesh.renderOrder = -1;
  return {
    mesh,
    apply(colors) {
      (material.uniforms.cellColor!.value as Color).set(colors.grid);
      (material.uniforms.sectionColor!.value as Color).set(colors.gridStrong);
    },
  };
}

function flatMesh(geometry: RingGeometry | CircleGeometry, opacity: number): Mesh<RingGeometry | CircleGeometry, MeshBasicMaterial> {
  const mesh = new Mesh(geometry, new MeshBasicMaterial({ transparent: true, opacity, depthWrite: false, side: DoubleSide }));
  mesh.quaternion.copy(FLAT);
  return mesh;
}

/** The ring under the body: accent ring and disc, a brand-coloured arc; turned by the caller. */
export function createFloorRing(kind: 'body' | 'pose'): { group: Group; apply(colors: SceneColors): void } {
  const group = new Group();
  const accent: Mesh<RingGeometry | CircleGeometry, MeshBasicMaterial>[] = [];
  const brand: Mesh<RingGeometry | CircleGeometry, MeshBasicMaterial>[] = [];
  if (kind === 'body') {
    accent.push(flatMesh(new RingGeometry(0.42, 0.45, 64), 0.7), flatMesh(new CircleGeometry(0.42, 64), 0.06));
    brand.push(flatMesh(new RingGeometry(0.5, 0.51, 64, 1, 0, 1.4 * Math.PI), 0.8));
  } else {
    accent.push(flatMesh(new RingGeometry(0.5, 0.52, 64), 0.7), flatMesh(new CircleGeometry(0.5, 64), 0.07));
  }
  group.add(...accent, ...brand);
  group.position.y = 0.002;
  return {
    group,
    apply(colors) {
      for (const mesh of accent) mesh.material.color.set(colors.accent);
      for (const mesh of brand) mesh.material.color.set(colors.brand);
    },
  };
}

/** The highlight: a dot and a pulsing ring facing the camera, drawn over everything. */
export function createMarker(): { group: Group; apply(colors: SceneColors): void; pulse(elapsed: number): void } {
  const material = () => new MeshBasicMaterial({ transparent: true, depthTest: false, depthWrite: false });
  const dot = new Mesh(new CircleGeometry(0.035, 32), material());
  const ring = new Mesh(new RingGeometry(0.05, 0.062, 48), material());
  const group = new Group();
  group.add(dot, ring);
  group.renderOrder = dot.renderOrder = ring.renderOrder = 999;
  group.visible = false;
  return {
    group,
    apply(colors) {
      dot.material.color.set(colors.accent);
      ring.material.color.set(colors.accent);
    },
    pulse(elapsed) {
      const c = (elapsed * 1.4) % 1;
      ring.scale.setScalar(1 + 1.6 * c);
      ring.material.opacity = 1 - c;
    },
  };
}

const UP = new Vector3(0, 1, 0);

/** The figure drawn in the avatar's place when the avatar cannot be loaded. */
export class FallbackFigure {
  readonly group = new Group();
  private readonly segments = new Map<Segment, Mesh<CylinderGeometry, MeshStandardMaterial>>();
  private readonly joints = new Map<string, Mesh>();
  private readonly head = new Group();
  private readonly tracked = new MeshStandardMaterial({ color: 0xb44dff, emissive: 0xb44dff, emissiveIntensity: 0.25, roughness: 0.45, metalness: 0.1 });
  private readonly untracked = new MeshStandardMaterial({ color: 0x444a73, emissive: 0x444a73, emissiveIntensity: 0.05, roughness: 0.45, metalness: 0.1 });
  private readonly a = new Vector3();
  private readonly b = new Vector3();
  private readonly q = new Quaternion();

  constructor() {
    const jointMaterial = new MeshStandardMaterial({ color: 0x4a5180, roughness: 0.5 });
    const radii = new Map<string, number>();
    for (const [name, [from, to, radius]] of Object.entries(SEGMENTS) as [Segment, [string, string, number]][]) {
      const mesh = new Mesh(new CylinderGeometry(radius, radius, 1, 16, 1, true), this.untracked);
      mesh.castShadow = true;
      this.segments.set(name, mesh);
      this.group.add(mesh);
      for (const joint of [from, to]) if (joint !== 'head') radii.set(joint, Math.max(radii.get(joint) ?? 0, radius));
    }
    for (const [joint, radius] of radii) {
      const sphere = new Mesh(new SphereGeometry(radius, 16, 12), jointMaterial);
      sphere.castShadow = true;
      this.joints.set(joint, sphere);
      this.group.add(sphere);
    }
    const skull = new Mesh(new SphereGeometry(0.11, 24, 16), new MeshStandardMaterial({ color: 0x4a5180, roughness: 0.4 }));
    skull.position.set(0, 0.02, 0.06);
    const visor = new Mesh(
      new SphereGeometry(0.1, 24, 12, 1.5 * Math.PI - 0.95, 1.9, Math.PI / 2 - 0.55, 1.1),
      new MeshStandardMaterial({ color: 0x1c1f3a, roughness: 0.15, metalness: 0.7, emissive: 0x00e5ff, emissiveIntensity: 0.2, side: DoubleSide }),
    );
    visor.position.set(0, 0.025, -0.02);
    visor.scale.set(1, 0.55, 0.75);
    skull.castShadow = visor.castShadow = true;
    this.head.add(skull, visor);
    this.group.add(this.head);
  }

  update(joints: Record<string, Vec3> | undefined, bones: Record<string, unknown> | undefined, tracked: ReadonlySet<Segment>) {
    if (!joints) return;
    for (const [name, mesh] of this.segments) {
      const [from, to] = SEGMENTS[name];
      mesh.material = tracked.has(name) ? this.tracked : this.untracked;
      if (!readVec(joints[from], this.a) || !readVec(joints[to], this.b)) continue;
      const length = this.a.distanceTo(this.b);
      mesh.position.copy(this.a).add(this.b).multiplyScalar(0.5);
      mesh.scale.set(1, Math.max(length, 0.001), 1);
      if (length > 1e-5) mesh.quaternion.setFromUnitVectors(UP, this.b.sub(this.a).divideScalar(length));
    }
    for (const [joint, sphere] of this.joints) if (readVec(joints[joint], this.a)) sphere.position.copy(this.a);
    if (readVec(joints.head, this.a)) this.head.position.copy(this.a);
    if (readQuat(bones?.head, this.q)) this.head.quaternion.copy(this.q);
  }
}

const PURPLE = 0x651fa6;
const WHITE = 0xf6f6f4;

/** The tracker model's own materials: white for logo meshes, purple plastic for the rest. */
export function trackerMaterial(meshName: string, opacity = 1): MeshPhysicalMaterial {
  const logo = meshName.toLowerCase().startsWith('logo');
  const material = logo
    ? new MeshPhysicalMaterial({ color: WHITE, roughness: 0.6, clearcoat: 0, emissive: WHITE, emissiveIntensity: 0.08 })
    : new MeshPhysicalMaterial({
        color: PURPLE,
        roughness: 0.42,
        clearcoat: 0.55,
        clearcoatRoughness: 0.35,
        emissive: PURPLE,
        emissiveIntensity: 0.06,
      });
  material.metalness = 0.02;
  material.opacity = opacity;
  material.transparent = opacity < 1;
  return material;
}

/** A copy of the tracker model with materials of its own; `dispose` frees them. */
export function trackerCopy(model: Object3D, opacity = 1): { object: Object3D; dispose(): void } {
  const object = model.clone(true);
  const materials: Material[] = [];
  object.traverse((child) => {
    const mesh = child as Mesh;
    if (!mesh.isMesh) return;
    const material = trackerMaterial(mesh.name || mesh.parent?.name || '', opacity);
    materials.push(material);
    mesh.material = material;
    mesh.castShadow = true;
  });
  return { object, dispose: () => materials.forEach((m) => m.dispose()) };
}

/** The 30 m ground that only takes shadows (at 35 % darkness), 1 mm below the floor. */
export function createShadowGround(): Mesh {
  const ground = new Mesh(new PlaneGeometry(30, 30), new ShadowMaterial({ opacity: 0.35 }));
  ground.quaternion.copy(FLAT);
  ground.position.y = -0.001;
  ground.receiveShadow = true;
  return ground;
}

/** Props of the pose preview, in the accent colour. */
export function createProps(): {
  arrow: Group;
  headset: Group;
  controller: Group;
  apply(colors: SceneColors): void;
} {
  const accentMaterials: MeshBasicMaterial[] = [];
  const accent = () => {
    const m = new MeshBasicMaterial({ transparent: true, opacity: 1 });
    accentMaterials.push(m);
    return m;
  };
  const darkMaterials: MeshStandardMaterial[] = [];
  const dark = (emissive: number) => {
    const m = new MeshStandardMaterial({ color: 0x12162b, emissiveIntensity: emissive, roughness: 0.5 });
    darkMaterials.push(m);
    return m;
  };

  const arrow = new Group();
  const arc = new Mesh(new TorusGeometry(0.66, 0.012, 8, 96, 1.5 * Math.PI), accent());
  arc.quaternion.copy(FLAT);
  const tip = new Mesh(new ConeGeometry(0.05, 0.12, 16), accent());
  // Laid flat, the arc ends at (0, 0, 0.66) running along +X: the cone points that way.
  tip.position.set(0, 0, 0.66);
  tip.rotation.set(0, 0, -Math.PI / 2);
  arrow.add(arc, tip);
  arrow.position.y = 0.03;

  const headset = new Group();
  const body = new Mesh(new BoxGeometry(0.18, 0.09, 0.1), dark(0.12));
  body.position.set(0, 0.075, -0.1);
  const strip = new Mesh(new BoxGeometry(0.15, 0.006, 0.004), accent());
  strip.position.set(0, 0.075, -0.152);
  const strap = new Mesh(new TorusGeometry(0.1, 0.008, 8, 48), dark(0.12));
  strap.position.set(0, 0.1, 0);
  strap.quaternion.copy(FLAT);
  headset.add(body, strip, strap);

  const controller = new Group();
  const loop = new Mesh(new TorusGeometry(0.05, 0.01, 8, 32), dark(0.25));
  loop.position.set(0, 0.06, 0);
  const handle = new Mesh(new CylinderGeometry(0.015, 0.015, 0.14, 12), dark(0.25));
  handle.position.set(0, 0.02, 0.07);
  handle.rotation.x = Math.PI / 2;
  const floorRing = flatMesh(new RingGeometry(0.11, 0.122, 48), 0.8);
  accentMaterials.push(floorRing.material);
  controller.add(loop, handle, floorRing);

  return {
    arrow,
    headset,
    controller,
    apply(colors) {
      for (const m of accentMaterials) m.color.set(colors.accent);
      for (const m of darkMaterials) m.emissive.set(colors.accent);
    },
  };
}
