// The page's one pose preview. The host is part of the page from its start: it asks for the "pose"
// avatar at once and creates the preview 1500 ms after that avatar is ready, drawing into a hidden holder
// until a countdown's `PosePreviewBox` shows it. Until the preview has drawn its first frame (it is
// "warm"), the box shows a flat line drawing of the kind instead.
import { effect, signal } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { documentSceneColors, onThemeChange } from './colors';
import { avatars } from './loader';
import type { PosePreview } from './posePreview';
import { PoseDrawing } from './PoseDrawing';
import { isPoseKind, type PoseKind } from './tables';
import { exposeForTests } from './testHook';
import './view3d.css';

const kind = signal<PoseKind | null>(null);
const box = signal<HTMLElement | null>(null);
const warm = signal(false);

const CREATE_DELAY_MS = 1500;
const HOLDER = { width: 400, height: 380 };

/** Starts (or shares) the "pose" avatar load; for screens and panels that can open a countdown. */
export function requestPoseAvatar(): void {
  avatars.request('pose').catch(() => undefined);
}

export function PosePreviewHost() {
  const holder = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const cleanups: (() => void)[] = [];
    avatars.request('pose').then(
      (vrm) => {
        cleanups.push(exposeForTests('poseAvatar', vrm));
        timer = setTimeout(() => {
          import('./posePreview').then(({ PosePreview }) => {
            if (!alive || !holder.current) return;
            const canvas = document.createElement('canvas');
            holder.current.append(canvas);
            let preview: PosePreview;
            try {
              preview = new PosePreview(canvas, vrm);
            } catch (error) {
              console.error('pose preview: no WebGL context', error);
              return;
            }
            cleanups.push(run(preview, holder.current));
          });
        }, CREATE_DELAY_MS);
      },
      (error: unknown) => console.warn('pose preview: avatar not loaded:', error instanceof Error ? error.message : error),
    );
    return () => {
      alive = false;
      clearTimeout(timer);
      cleanups.forEach((c) => c());
    };
  }, []);
  return <div ref={holder} class="pose-holder" aria-hidden="true" />;
}

/** Drives a created preview: where its canvas sits, what it shows and when it renders. */
function run(preview: PosePreview, holder: HTMLElement): () => void {
  let handle = 0;
  let last = 0;
  const fit = () => {
    const parent = preview.canvas.parentElement;
    const size = !parent || parent === holder ? HOLDER : { width: parent.clientWidth, height: parent.clientHeight };
    if (preview.canvas.width !== Math.round(size.width * preview.renderer.getPixelRatio())) {
      preview.setSize(size.width || HOLDER.width, size.height || HOLDER.height);
    }
  };
  const draw = (dt: number) => {
    fit();
    preview.frame(dt);
    warm.value = true;
  };
  const loop = (now: number) => {
    handle = requestAnimationFrame(loop);
    draw(last ? (now - last) / 1000 : 0);
    last = now;
  };
  preview.applyColors(documentSceneColors());
  const offTheme = onThemeChange(() => {
    preview.applyColors(documentSceneColors());
    if (!kind.peek()) draw(0);
  });
  const stopEffect = effect(() => {
    const target = box.value;
    const shown = kind.value;
    const mount = target?.querySelector<HTMLElement>('.pose-mount') ?? null;
    const parent = mount && warm.value ? mount : holder;
    if (preview.canvas.parentElement !== parent) parent.append(preview.canvas);
    preview.kind = shown ?? 'full';
    cancelAnimationFrame(handle);
    last = 0;
    if (shown) handle = requestAnimationFrame(loop);
    else draw(0);
  });
  const unexpose = exposeForTests('pose', preview);
  return () => {
    cancelAnimationFrame(handle);
    stopEffect();
    offTheme();
    unexpose();
    preview.dispose();
    warm.value = false;
  };
}

/** The countdown's preview box: the line drawing until the preview is warm, the 3-D pose from then on. */
export function PosePreviewBox(props: { kind: string }) {
  // An illustration that is not a pose of ours shows the standing figure.
  const shownKind: PoseKind = isPoseKind(props.kind) ? props.kind : 'full';
  const element = useRef<HTMLDivElement>(null);
  useEffect(() => {
    kind.value = shownKind;
    box.value = element.current;
    return () => {
      if (box.peek() === element.current) {
        box.value = null;
        kind.value = null;
      }
    };
  }, [shownKind]);
  const isWarm = warm.value;
  return (
    <div ref={element} class="pose-box" data-warm={String(isWarm)}>
      {!isWarm && <PoseDrawing kind={shownKind} />}
      <div class="pose-mount" style={isWarm ? { width: '100%', height: '100%' } : { display: 'none' }} />
    </div>
  );
}
