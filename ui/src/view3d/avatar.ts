// The avatar's posable bones: the humanoid's normalised bones, whose rest is the T-pose with identity
// rotations whatever the file's own joint orientations are.
import type { VRM } from '@pixiv/three-vrm';
import type { BoneNode } from './posing';
import { BONE_MAP, type AvatarBone } from './tables';

export function avatarBones(vrm: VRM): Partial<Record<AvatarBone, BoneNode>> {
  const bones: Partial<Record<AvatarBone, BoneNode>> = {};
  for (const { bone } of BONE_MAP) {
    const node = vrm.humanoid.getNormalizedBoneNode(bone);
    if (node) bones[bone] = node;
  }
  return bones;
}
