// The tracker previews of one screen: the screen wraps its content in `TrackerPreviewLayer`, which lays one
// transparent canvas over it (not clickable, above the content); each `TrackerPreview` is a square box that
// the canvas draws its tracker into. The 3-D code loads when the first layer appears.
import { createContext, type ComponentChildren } from 'preact';
import { useContext, useEffect, useRef } from 'preact/hooks';
import { useServer } from '../store/ServerProvider';
import { documentSceneColors, onThemeChange } from './colors';
import type { PreviewRenderer, PreviewRequest } from './previews';
import { trackerModel } from './trackerModel';
import './view3d.css';

interface Layer {
  add(request: PreviewRequest): void;
  remove(request: PreviewRequest): void;
}

const LayerContext = createContext<Layer | null>(null);

export function TrackerPreviewLayer(props: { children: ComponentChildren; class?: string }) {
  const store = useServer();
  const canvas = useRef<HTMLCanvasElement>(null);
  const pending = useRef(new Set<PreviewRequest>());
  const renderer = useRef<PreviewRenderer | null>(null);
  const layer = useRef<Layer>({
    add: (request) => (renderer.current ? renderer.current.add(request) : pending.current.add(request)),
    remove: (request) => (renderer.current ? renderer.current.remove(request) : pending.current.delete(request)),
  });

  useEffect(() => {
    let alive = true;
    let offTheme = () => undefined as void;
    import('./previews').then(
      ({ PreviewRenderer }) => {
        if (!alive || !canvas.current) return;
        let previews: PreviewRenderer;
        try {
          previews = new PreviewRenderer(canvas.current, store);
        } catch (error) {
          console.error('tracker previews: no WebGL context', error);
          return;
        }
        renderer.current = previews;
        for (const request of pending.current) previews.add(request);
        pending.current.clear();
        previews.applyColors(documentSceneColors());
        offTheme = onThemeChange(() => previews.applyColors(documentSceneColors()));
        trackerModel().then(
          (model) => alive && previews.setModel(model),
          (error: unknown) => console.warn('tracker model not loaded:', error instanceof Error ? error.message : error),
        );
        previews.start();
      },
      (error: unknown) => console.error('tracker previews failed to load', error),
    );
    return () => {
      alive = false;
      offTheme();
      renderer.current?.dispose();
      renderer.current = null;
    };
  }, [store]);

  return (
    <LayerContext.Provider value={layer.current}>
      <div class={`tracker-preview-layer${props.class ? ` ${props.class}` : ''}`} style={{ position: 'relative' }}>
        {props.children}
        <canvas ref={canvas} class="tracker-previews" aria-hidden="true" />
      </div>
    </LayerContext.Provider>
  );
}

/** A square box showing a tracker's model: live with its rotation, or idle (no `trackerId`). */
export function TrackerPreview(props: { trackerId?: number; active?: boolean; distance?: number; class?: string }) {
  const layer = useContext(LayerContext);
  const element = useRef<HTMLDivElement>(null);
  const { trackerId, active = true, distance } = props;
  useEffect(() => {
    if (!layer || !element.current) return;
    const request: PreviewRequest = { element: element.current, active };
    if (trackerId !== undefined) request.trackerId = trackerId;
    if (distance !== undefined) request.distance = distance;
    layer.add(request);
    return () => layer.remove(request);
  }, [layer, trackerId, active, distance]);
  return <div ref={element} class={`tracker-preview${props.class ? ` ${props.class}` : ''}`} />;
}
