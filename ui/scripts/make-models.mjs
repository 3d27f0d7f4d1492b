#!/usr/bin/env node
// Writes the page's two 3-D models into ui/public/models/ (or the folder given as the first argument):
//
//   avatar.vrm   the body figure: a GLB carrying the "VRM" extension (spec version "0.0") with one skinned
//                mesh of boxes, one box per humanoid bone, each box moving rigidly with its bone. The rest
//                pose is a T-pose facing −Z with every joint rotation the identity and the hips at 1.0 m,
//                which is what the page's bone mapping and its ±80° arm offsets expect.
//   tracker.glb  the tracker puck, from the driver's render model (driver/resources/rendermodels/korvix):
//                the case split into bottom and lid, plus two logo meshes on the lid; turned so the lid
//                faces −Z (the way a worn tracker faces away from the body) and centred on the origin.
//
// Nothing is downloaded and nothing random or time-dependent goes in, so the outputs are the same bytes on
// every run; a unit test runs this script and compares.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = dirname(fileURLToPath(import.meta.url));
const KORVIX_OBJ = resolve(HERE, '../../driver/resources/rendermodels/korvix/korvix.obj');

const FLOAT = 5126;
const UNSIGNED_SHORT = 5123;
const UNSIGNED_BYTE = 5121;
const ARRAY_BUFFER = 34962;
const ELEMENT_ARRAY_BUFFER = 34963;

/** Collects binary views and accessors for one glTF document. */
class Buffers {
  constructor() {
    this.parts = [];
    this.length = 0;
    this.bufferViews = [];
    this.accessors = [];
  }

  add(bytes, target) {
    const pad = (4 - (this.length % 4)) % 4;
    if (pad) this.parts.push(new Uint8Array(pad));
    this.length += pad;
    const view = { buffer: 0, byteOffset: this.length, byteLength: bytes.byteLength };
    if (target !== undefined) view.target = target;
    this.parts.push(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength));
    this.length += bytes.byteLength;
    this.bufferViews.push(view);
    return this.bufferViews.length - 1;
  }

  accessor(array, componentType, type, target, withBounds) {
    const width = { SCALAR: 1, VEC3: 3, VEC4: 4, MAT4: 16 }[type];
    const accessor = { bufferView: this.add(array, target), componentType, count: array.length / width, type };
    if (withBounds) {
      const min = Array(width).fill(Infinity);
      const max = Array(width).fill(-Infinity);
      for (let i = 0; i < array.length; i++) {
        min[i % width] = Math.min(min[i % width], array[i]);
        max[i % width] = Math.max(max[i % width], array[i]);
      }
      accessor.min = min;
      accessor.max = max;
    }
    this.accessors.push(accessor);
    return this.accessors.length - 1;
  }

  bytes() {
    const out = new Uint8Array(this.length);
    let at = 0;
    for (const part of this.parts) {
      out.set(part, at);
      at += part.byteLength;
    }
    return out;
  }
}

/** A GLB file: header, JSON chunk padded with spaces, BIN chunk padded with zeros. */
function glb(json, bin) {
  const text = new TextEncoder().encode(JSON.stringify(json));
  const jsonLength = Math.ceil(text.length / 4) * 4;
  const binLength = Math.ceil(bin.length / 4) * 4;
  const total = 12 + 8 + jsonLength + 8 + binLength;
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  view.setUint32(0, 0x46546c67, true); // "glTF"
  view.setUint32(4, 2, true);
  view.setUint32(8, total, true);
  view.setUint32(12, jsonLength, true);
  view.setUint32(16, 0x4e4f534a, true); // "JSON"
  out.fill(0x20, 20, 20 + jsonLength);
  out.set(text, 20);
  const binAt = 20 + jsonLength;
  view.setUint32(binAt, binLength, true);
  view.setUint32(binAt + 4, 0x004e4942, true); // "BIN\0"
  out.set(bin, binAt + 8);
  return out;
}

// ---------------------------------------------------------------------------------------------------
// The avatar.

// Humanoid bones: name, parent, rest position in metres (model space, facing −Z, the figure's left at −X).
const BONES = [
  ['hips', null, [0, 1.0, 0]],
  ['spine', 'hips', [0, 1.08, 0]],
  ['chest', 'spine', [0, 1.2, 0]],
  ['upperChest', 'chest', [0, 1.32, 0]],
  ['neck', 'upperChest', [0, 1.45, 0]],
  ['head', 'neck', [0, 1.53, 0]],
  ['leftShoulder', 'upperChest', [-0.03, 1.41, 0]],
  ['leftUpperArm', 'leftShoulder', [-0.17, 1.41, 0]],
  ['leftLowerArm', 'leftUpperArm', [-0.44, 1.41, 0]],
  ['leftHand', 'leftLowerArm', [-0.69, 1.41, 0]],
  ['rightShoulder', 'upperChest', [0.03, 1.41, 0]],
  ['rightUpperArm', 'rightShoulder', [0.17, 1.41, 0]],
  ['rightLowerArm', 'rightUpperArm', [0.44, 1.41, 0]],
  ['rightHand', 'rightLowerArm', [0.69, 1.41, 0]],
  ['leftUpperLeg', 'hips', [-0.09, 0.95, 0]],
  ['leftLowerLeg', 'leftUpperLeg', [-0.09, 0.52, 0]],
  ['leftFoot', 'leftLowerLeg', [-0.09, 0.08, 0]],
  ['rightUpperLeg', 'hips', [0.09, 0.95, 0]],
  ['rightLowerLeg', 'rightUpperLeg', [0.09, 0.52, 0]],
  ['rightFoot', 'rightLowerLeg', [0.09, 0.08, 0]],
];

// Boxes of the figure: bone, min corner, max corner.
const ARM = (side, from, to, half) => [side * from, 1.41 - half, -half, side * to, 1.41 + half, half];
const LEG = (side, top, bottom, half) => [side * 0.09 - half, bottom, -half, side * 0.09 + half, top, half];
const BOXES = [
  ['hips', [-0.15, 0.9, -0.09, 0.15, 1.08, 0.09]],
  ['spine', [-0.135, 1.08, -0.08, 0.135, 1.2, 0.08]],
  ['chest', [-0.16, 1.2, -0.1, 0.16, 1.32, 0.1]],
  ['upperChest', [-0.18, 1.32, -0.1, 0.18, 1.45, 0.1]],
  ['neck', [-0.04, 1.45, -0.04, 0.04, 1.53, 0.04]],
  ['head', [-0.1, 1.53, -0.12, 0.1, 1.78, 0.1]],
  ['head', [-0.08, 1.6, -0.135, 0.08, 1.67, -0.12]], // visor
  ['leftShoulder', ARM(-1, 0.03, 0.17, 0.05)],
  ['leftUpperArm', ARM(-1, 0.17, 0.44, 0.045)],
  ['leftLowerArm', ARM(-1, 0.44, 0.69, 0.0375)],
  ['leftHand', ARM(-1, 0.69, 0.86, 0.03)],
  ['rightShoulder', ARM(1, 0.03, 0.17, 0.05)],
  ['rightUpperArm', ARM(1, 0.17, 0.44, 0.045)],
  ['rightLowerArm', ARM(1, 0.44, 0.69, 0.0375)],
  ['rightHand', ARM(1, 0.69, 0.86, 0.03)],
  ['leftUpperLeg', LEG(-1, 0.95, 0.52, 0.065)],
  ['leftLowerLeg', LEG(-1, 0.52, 0.08, 0.05)],
  ['leftFoot', [-0.135, 0, -0.17, -0.045, 0.08, 0.05]],
  ['rightUpperLeg', LEG(1, 0.95, 0.52, 0.065)],
  ['rightLowerLeg', LEG(1, 0.52, 0.08, 0.05)],
  ['rightFoot', [0.045, 0, -0.17, 0.135, 0.08, 0.05]],
];

// The six faces of a box: outward normal and the four corners (as min/max picks per axis), counter-clockwise.
const FACES = [
  [[1, 0, 0], [[1, 0, 1], [1, 0, 0], [1, 1, 0], [1, 1, 1]]],
  [[-1, 0, 0], [[0, 0, 0], [0, 0, 1], [0, 1, 1], [0, 1, 0]]],
  [[0, 1, 0], [[0, 1, 1], [1, 1, 1], [1, 1, 0], [0, 1, 0]]],
  [[0, -1, 0], [[0, 0, 0], [1, 0, 0], [1, 0, 1], [0, 0, 1]]],
  [[0, 0, 1], [[0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]]],
  [[0, 0, -1], [[1, 0, 0], [0, 0, 0], [0, 1, 0], [1, 1, 0]]],
];

function makeAvatar() {
  const boneIndex = new Map(BONES.map(([name], i) => [name, i]));
  const positions = [];
  const normals = [];
  const joints = [];
  const weights = [];
  const indices = [];
  for (const [bone, box] of BOXES) {
    for (const [normal, corners] of FACES) {
      const first = positions.length / 3;
      for (const pick of corners) {
        positions.push(box[pick[0] * 3], box[1 + pick[1] * 3], box[2 + pick[2] * 3]);
        normals.push(...normal);
        joints.push(boneIndex.get(bone), 0, 0, 0);
        weights.push(1, 0, 0, 0);
      }
      indices.push(first, first + 1, first + 2, first, first + 2, first + 3);
    }
  }

  const buffers = new Buffers();
  const attributes = {
    POSITION: buffers.accessor(new Float32Array(positions), FLOAT, 'VEC3', ARRAY_BUFFER, true),
    NORMAL: buffers.accessor(new Float32Array(normals), FLOAT, 'VEC3', ARRAY_BUFFER),
    JOINTS_0: buffers.accessor(new Uint8Array(joints), UNSIGNED_BYTE, 'VEC4', ARRAY_BUFFER),
    WEIGHTS_0: buffers.accessor(new Float32Array(weights), FLOAT, 'VEC4', ARRAY_BUFFER),
  };
  const indexAccessor = buffers.accessor(new Uint16Array(indices), UNSIGNED_SHORT, 'SCALAR', ELEMENT_ARRAY_BUFFER);
  // Joints have identity rotations, so each inverse bind matrix is a translation by minus the rest position.
  const inverseBind = new Float32Array(BONES.length * 16);
  BONES.forEach(([, , p], i) => {
    const m = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -p[0], -p[1], -p[2], 1];
    inverseBind.set(m, i * 16);
  });
  const inverseBindAccessor = buffers.accessor(inverseBind, FLOAT, 'MAT4');

  // Node 0 is the skinned mesh; nodes 1.. are the bones in table order.
  const round = (v) => Math.round(v * 1e6) / 1e6;
  const nodes = [{ name: 'Body', mesh: 0, skin: 0 }];
  for (const [name, parent, p] of BONES) {
    const from = parent === null ? [0, 0, 0] : BONES[boneIndex.get(parent)][2];
    const node = { name, translation: p.map((v, i) => round(v - from[i])) };
    const children = BONES.flatMap(([child, up], i) => (up === name ? [i + 1] : []));
    if (children.length) node.children = children;
    nodes.push(node);
  }

  const json = {
    asset: { version: '2.0', generator: 'korvane make-models' },
    extensionsUsed: ['VRM'],
    scene: 0,
    scenes: [{ name: 'Scene', nodes: [0, 1] }],
    nodes,
    meshes: [{ name: 'Body', primitives: [{ attributes, indices: indexAccessor, material: 0 }] }],
    skins: [{ inverseBindMatrices: inverseBindAccessor, joints: BONES.map((_, i) => i + 1), skeleton: 1 }],
    materials: [
      {
        name: 'Suit',
        pbrMetallicRoughness: { baseColorFactor: [0.55, 0.52, 0.78, 1], metallicFactor: 0.05, roughnessFactor: 0.6 },
      },
    ],
    accessors: buffers.accessors,
    bufferViews: buffers.bufferViews,
    buffers: [{ byteLength: Math.ceil(buffers.length / 4) * 4 }],
    extensions: {
      VRM: {
        exporterVersion: 'korvane make-models 1',
        specVersion: '0.0',
        meta: {
          title: 'Korvane figure',
          version: '1',
          author: 'Korvane',
          contactInformation: '',
          reference: '',
          allowedUserName: 'Everyone',
          violentUssageName: 'Allow',
          sexualUssageName: 'Disallow',
          commercialUssageName: 'Allow',
          otherPermissionUrl: '',
          licenseName: 'CC0',
          otherLicenseUrl: '',
        },
        humanoid: {
          humanBones: BONES.map(([bone], i) => ({ bone, node: i + 1, useDefaultValues: true })),
          armStretch: 0.05,
          legStretch: 0.05,
          upperArmTwist: 0.5,
          lowerArmTwist: 0.5,
          upperLegTwist: 0.5,
          lowerLegTwist: 0.5,
          feetSpacing: 0,
          hasTranslationDoF: false,
        },
        firstPerson: {
          firstPersonBone: boneIndex.get('head') + 1,
          firstPersonBoneOffset: { x: 0, y: 0.06, z: 0 },
          meshAnnotations: [{ mesh: 0, firstPersonFlag: 'Auto' }],
          lookAtTypeName: 'BlendShape',
          lookAtHorizontalInner: { curve: [0, 0, 0, 1, 1, 1, 1, 0], xRange: 90, yRange: 10 },
          lookAtHorizontalOuter: { curve: [0, 0, 0, 1, 1, 1, 1, 0], xRange: 90, yRange: 10 },
          lookAtVerticalDown: { curve: [0, 0, 0, 1, 1, 1, 1, 0], xRange: 90, yRange: 10 },
          lookAtVerticalUp: { curve: [0, 0, 0, 1, 1, 1, 1, 0], xRange: 90, yRange: 10 },
        },
        blendShapeMaster: { blendShapeGroups: [] },
        secondaryAnimation: { boneGroups: [], colliderGroups: [] },
        materialProperties: [
          {
            name: 'Suit',
            shader: 'VRM_USE_GLTFSHADER',
            renderQueue: 2000,
            floatProperties: {},
            vectorProperties: {},
            textureProperties: {},
            keywordMap: {},
            tagMap: {},
          },
        ],
      },
    },
  };
  return glb(json, buffers.bytes());
}

// ---------------------------------------------------------------------------------------------------
// The tracker.

/** Reads the driver's OBJ: positions, normals and triangles of (position, normal) index pairs. */
function readObj(text) {
  const v = [];
  const vn = [];
  const faces = [];
  for (const line of text.split('\n')) {
    const parts = line.trim().split(/\s+/);
    if (parts[0] === 'v') v.push(parts.slice(1, 4).map(Number));
    else if (parts[0] === 'vn') vn.push(parts.slice(1, 4).map(Number));
    else if (parts[0] === 'f') {
      faces.push(
        parts.slice(1, 4).map((ref) => {
          const [p, , n] = ref.split('/').map(Number);
          return [p - 1, n - 1];
        }),
      );
    }
  }
  return { v, vn, faces };
}

/** A mesh from triangles whose corners are [position, normal] pairs, each distinct pair one vertex. */
function meshData(triangles) {
  const seen = new Map();
  const positions = [];
  const normals = [];
  const indices = [];
  for (const triangle of triangles) {
    for (const [p, n] of triangle) {
      const key = `${p.join(',')}|${n.join(',')}`;
      let index = seen.get(key);
      if (index === undefined) {
        index = positions.length / 3;
        seen.set(key, index);
        positions.push(...p);
        normals.push(...n);
      }
      indices.push(index);
    }
  }
  return { positions, normals, indices };
}

function makeTracker() {
  const { v, vn, faces } = readObj(readFileSync(KORVIX_OBJ, 'utf8'));
  const top = Math.max(...v.map((p) => p[1]));
  const radius = Math.max(...v.map((p) => Math.hypot(p[0], p[2])));
  // The side band is the bottom half of the case; the bevel and the top cap form the lid.
  const sideTop = Math.max(...v.filter((p) => Math.hypot(p[0], p[2]) >= radius - 1e-6).map((p) => p[1]));
  const bottom = [];
  const lid = [];
  // Turned so that the lid faces −Z (the page's "front") and centred on the puck's middle.
  const half = top / 2;
  const turn = ([x, y, z], shift) => [x, z, -(y - shift)];
  for (const face of faces) {
    const corners = face.map(([p, n]) => [turn(v[p], half), turn(vn[n], 0)]);
    (face.every(([p]) => v[p][1] <= sideTop + 1e-6) ? bottom : lid).push(corners);
  }

  // The logos lie flat on the lid, a hair above it: a ring and a chevron.
  const lift = -Math.round((half + 0.0003) * 1e6) / 1e6;
  const up = [0, 0, -1];
  const at = (x, y) => [Math.round(x * 1e6) / 1e6, Math.round(y * 1e6) / 1e6, lift];
  const quad = (a, b, c, d) => [
    [
      [a, up],
      [c, up],
      [b, up],
    ],
    [
      [a, up],
      [d, up],
      [c, up],
    ],
  ];
  const ring = [];
  const SEGMENTS = 32;
  for (let i = 0; i < SEGMENTS; i++) {
    const a0 = (2 * Math.PI * i) / SEGMENTS;
    const a1 = (2 * Math.PI * (i + 1)) / SEGMENTS;
    const [r0, r1] = [0.0165, 0.0195];
    ring.push(
      ...quad(
        at(r0 * Math.cos(a0), r0 * Math.sin(a0)),
        at(r1 * Math.cos(a0), r1 * Math.sin(a0)),
        at(r1 * Math.cos(a1), r1 * Math.sin(a1)),
        at(r0 * Math.cos(a1), r0 * Math.sin(a1)),
      ),
    );
  }
  const chevron = [
    ...quad(at(-0.008, 0.006), at(-0.0055, 0.006), at(0.0015, -0.006), at(-0.001, -0.006)),
    ...quad(at(0.001, -0.006), at(-0.0015, -0.006), at(0.0055, 0.006), at(0.008, 0.006)),
  ];

  const buffers = new Buffers();
  const parts = [
    ['Bottom', bottom, 0],
    ['Lid', lid, 0],
    ['LogoRing', ring, 1],
    ['LogoMark', chevron, 1],
  ];
  const meshes = parts.map(([name, triangles, material]) => {
    const data = meshData(triangles);
    return {
      name,
      primitives: [
        {
          attributes: {
            POSITION: buffers.accessor(new Float32Array(data.positions), FLOAT, 'VEC3', ARRAY_BUFFER, true),
            NORMAL: buffers.accessor(new Float32Array(data.normals), FLOAT, 'VEC3', ARRAY_BUFFER),
          },
          indices: buffers.accessor(new Uint16Array(data.indices), UNSIGNED_SHORT, 'SCALAR', ELEMENT_ARRAY_BUFFER),
          material,
        },
      ],
    };
  });
  const json = {
    asset: { version: '2.0', generator: 'korvane make-models' },
    scene: 0,
    scenes: [{ name: 'Scene', nodes: [0, 1, 2, 3] }],
    nodes: parts.map(([name], i) => ({ name, mesh: i })),
    meshes,
    materials: [
      { name: 'Plastic', pbrMetallicRoughness: { baseColorFactor: [0.396, 0.125, 0.651, 1], metallicFactor: 0.02, roughnessFactor: 0.42 } },
      { name: 'Logo', pbrMetallicRoughness: { baseColorFactor: [0.965, 0.965, 0.953, 1], metallicFactor: 0.02, roughnessFactor: 0.6 } },
    ],
    accessors: buffers.accessors,
    bufferViews: buffers.bufferViews,
    buffers: [{ byteLength: Math.ceil(buffers.length / 4) * 4 }],
  };
  return glb(json, buffers.bytes());
}

export function makeModels() {
  return { 'avatar.vrm': makeAvatar(), 'tracker.glb': makeTracker() };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = resolve(process.argv[2] ?? join(HERE, '../public/models'));
  mkdirSync(out, { recursive: true });
  for (const [name, bytes] of Object.entries(makeModels())) writeFileSync(join(out, name), bytes);
}
