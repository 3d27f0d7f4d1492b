// The avatar loader by channel: "main" for the body view, "pose" for the pose preview. Every request on a
// channel shares the channel's one pending load; a failed load is forgotten so the next request tries again.
import type { VRM } from '@pixiv/three-vrm';

export type Channel = 'main' | 'pose';
/** Receives the loaded share in percent (0 while the total size is not known). */
export type ProgressListener = (percent: number) => void;

export interface ChannelLoader<T> {
  request(channel: Channel, onProgress?: ProgressListener): Promise<T>;
}

export function createChannelLoader<T>(load: (onProgress: ProgressListener) => Promise<T>): ChannelLoader<T> {
  const channels = new Map<Channel, { pending: Promise<T>; listeners: Set<ProgressListener> }>();
  return {
    request(channel, onProgress) {
      let entry = channels.get(channel);
      if (!entry) {
        const listeners = new Set<ProgressListener>();
        const progress = (percent: number) => listeners.forEach((listener) => listener(percent));
        const pending = load(progress).then(
          (result) => {
            listeners.clear();
            return result;
          },
          (error: unknown) => {
            listeners.clear();
            channels.delete(channel);
            throw error;
          },
        );
        entry = { pending, listeners };
        channels.set(channel, entry);
      }
      if (onProgress) entry.listeners.add(onProgress);
      return entry.pending;
    },
  };
}

export const AVATAR_URL = '/models/avatar.vrm';
export const TRACKER_URL = '/models/tracker.glb';

/** The page's avatar loads; the glTF and VRM loaders are fetched with the first one. */
export const avatars: ChannelLoader<VRM> = createChannelLoader((onProgress) =>
  import('./vrmLoad').then((m) => m.loadAvatar(AVATAR_URL, onProgress)),
);
