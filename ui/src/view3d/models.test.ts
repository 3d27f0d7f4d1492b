// The committed models: made by ui/scripts/make-models.mjs, readable by the page's loaders.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { Box3, Vector3, type Mesh } from 'three';
import { describe, expect, it } from 'vitest';
// @ts-expect-error -- a plain Node script without types
import { makeModels } from '../../scripts/make-models.mjs';
import { BONE_MAP } from './tables';
import { avatarFromGltf, createLoader, parseTracker } from './vrmLoad';

const MODELS = resolve(import.meta.dirname, '../../public/models');
const read = (name: string) => {
  const bytes = readFileSync(resolve(MODELS, name));
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
};

describe('models', () => {
  it('the script reproduces both committed files byte for byte', () => {
    const made = makeModels() as Record<string, Uint8Array>;
    for (const name of ['avatar.vrm', 'tracker.glb']) {
      expect(Buffer.from(made[name]!).equals(readFileSync(resolve(MODELS, name))), name).toBe(true);
    }
  });

  it('avatar.vrm loads as a VRM 0.0 humanoid with every mapped bone, in a T-pose with its hips at 1.0 m', async () => {
    const vrm = avatarFromGltf(await createLoader().parseAsync(read('avatar.vrm'), ''));
    expect(vrm.meta.metaVersion).toBe('0');
    for (const { bone } of BONE_MAP) {
      const node = vrm.humanoid.getRawBoneNode(bone);
      expect(node, bone).not.toBeNull();
      expect(node!.quaternion.toArray(), bone).toEqual([0, 0, 0, 1]);
    }
    vrm.scene.updateMatrixWorld(true);
    const hips = vrm.humanoid.getRawBoneNode('hips')!.getWorldPosition(new Vector3());
    expect(hips.toArray()).toEqual([0, 1, 0]);
    const left = vrm.humanoid.getRawBoneNode('leftHand')!.getWorldPosition(new Vector3());
    expect(left.x).toBeLessThan(-0.5); // the figure faces −Z, so its left arm lies along −X
    let skinned = 0;
    vrm.scene.traverse((o) => {
      if ((o as Mesh).isMesh) {
        skinned += 1;
        expect(o.frustumCulled).toBe(false);
        expect(o.castShadow).toBe(true);
      }
    });
    expect(skinned).toBe(1);
  });

  it('tracker.glb has the case and two logo meshes, and is refused as an avatar', async () => {
    const scene = await parseTracker(read('tracker.glb'));
    expect(scene.children.map((c) => c.name)).toEqual(['Bottom', 'Lid', 'LogoRing', 'LogoMark']);
    const size = new Box3().setFromObject(scene).getSize(new Vector3());
    expect(size.x).toBeCloseTo(0.07, 3); // the driver's 70 mm puck
    await expect(createLoader().parseAsync(read('tracker.glb'), '').then(avatarFromGltf)).rejects.toThrow('Not a VRM model');
  });
});
