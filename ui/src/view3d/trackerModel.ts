// The tracker model, shared by every preview and virtual tracker. Its file is fetched when the page
// loads; it is parsed once, the first time a 3-D view asks for it.
import type { Object3D } from 'three';
import { TRACKER_URL } from './loader';

let bytes: Promise<ArrayBuffer> | null = null;
let model: Promise<Object3D> | null = null;

/** Starts fetching the model file (once). */
export function prefetchTrackerModel(): void {
  if (bytes) return;
  bytes = fetch(TRACKER_URL).then((answer) => {
    if (!answer.ok) throw new Error(`tracker model: HTTP ${answer.status}`);
    return answer.arrayBuffer();
  });
  bytes.catch(() => undefined); // reported when a view asks for the model
}

/** The parsed model; a failure is logged by the caller and tried again on the next request. */
export function trackerModel(): Promise<Object3D> {
  if (!model) {
    prefetchTrackerModel();
    const loading = Promise.all([bytes!, import('./vrmLoad')]).then(([data, m]) => m.parseTracker(data));
    model = loading;
    loading.catch(() => {
      model = null;
      bytes = null;
    });
  }
  return model;
}
