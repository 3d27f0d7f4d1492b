// Reading the two models with the glTF loader extended by the VRM loader. Imported on demand only.
import { VRMLoaderPlugin, VRMUtils, type VRM } from '@pixiv/three-vrm';
import type { Group } from 'three';
import { GLTFLoader, type GLTF } from 'three/examples/jsm/loaders/GLTFLoader.js';
import type { ProgressListener } from './loader';

export function createLoader(): GLTFLoader {
  const loader = new GLTFLoader();
  loader.register((parser) => new VRMLoaderPlugin(parser));
  return loader;
}

/** The VRM of a loaded file, prepared once for drawing; "Not a VRM model" for a file without VRM data. */
export function avatarFromGltf(gltf: GLTF): VRM {
  const vrm = gltf.userData.vrm as VRM | undefined;
  if (!vrm) throw new Error('Not a VRM model');
  VRMUtils.removeUnnecessaryVertices(gltf.scene);
  VRMUtils.combineSkeletons(gltf.scene);
  vrm.scene.traverse((object) => {
    object.frustumCulled = false;
    object.castShadow = true;
  });
  return vrm;
}

export async function loadAvatar(url: string, onProgress: ProgressListener): Promise<VRM> {
  const gltf = await createLoader().loadAsync(url, (event) =>
    onProgress(event.lengthComputable && event.total > 0 ? Math.min(100, (event.loaded / event.total) * 100) : 0),
  );
  return avatarFromGltf(gltf);
}

/** The tracker model's scene, parsed from its file's bytes. */
export async function parseTracker(bytes: ArrayBuffer): Promise<Group> {
  const gltf = await new GLTFLoader().parseAsync(bytes, '');
  return gltf.scene;
}
