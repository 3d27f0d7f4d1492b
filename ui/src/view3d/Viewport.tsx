// The body view component: the canvas, the number labels and the overlay. Loaded the first time a slot
// asks for the view; mounted once and kept for the page's life by the viewport host.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useI18n } from '../i18n/I18nProvider';
import { useServer } from '../store/ServerProvider';
import { BodyView, type AvatarStatus } from './bodyView';
import { documentSceneColors, onThemeChange } from './colors';
import { avatars } from './loader';
import { trackerModel } from './trackerModel';
import type { ViewportProps } from './ViewportHost';
import { exposeForTests } from './testHook';

export function Viewport(props: ViewportProps) {
  const store = useServer();
  const { t } = useI18n();
  const canvas = useRef<HTMLCanvasElement>(null);
  const labels = useRef<HTMLDivElement>(null);
  const view = useRef<BodyView | null>(null);
  const [status, setStatus] = useState<AvatarStatus>({ state: 'loading', progress: 0 });

  useEffect(() => {
    let body: BodyView;
    try {
      body = new BodyView(canvas.current!, labels.current!, store);
    } catch (error) {
      console.error('3-D view: no WebGL context', error);
      setStatus({ state: 'failed' });
      return;
    }
    view.current = body;
    body.options = props.options;
    body.applyColors(documentSceneColors());
    const offTheme = onThemeChange(() => body.applyColors(documentSceneColors()));
    let alive = true;
    avatars
      .request('main', (progress) => alive && setStatus({ state: 'loading', progress }))
      .then(
        (vrm) => {
          body.setAvatar(vrm);
          if (alive) setStatus(body.status);
        },
        (error: unknown) => {
          console.warn('avatar not loaded, showing the stand-in figure:', error instanceof Error ? error.message : error);
          body.avatarFailed();
          if (alive) setStatus(body.status);
        },
      );
    trackerModel().then(
      (model) => body.setTrackerModel(model),
      (error: unknown) => console.warn('tracker model not loaded:', error instanceof Error ? error.message : error),
    );
    const box = canvas.current!.parentElement!;
    const resize = new ResizeObserver(() => body.setSize(box.clientWidth, box.clientHeight));
    resize.observe(box);
    body.setSize(box.clientWidth, box.clientHeight);
    body.start();
    const unexpose = exposeForTests('body', body);
    return () => {
      alive = false;
      body.stop();
      offTheme();
      resize.disconnect();
      unexpose();
    };
  }, [store]);

  useEffect(() => {
    if (view.current) view.current.options = props.options;
  }, [props.options.highlight, props.options.labels, props.options.trackerModels]);

  const active = store.trackers.value.filter((tracker) => tracker.active).length;
  return (
    <div class="viewport">
      <canvas ref={canvas} class="viewport-canvas" />
      <div ref={labels} class="viewport-labels" />
      <div class="viewport-status">
        <span class="viewport-live">
          <i class="viewport-light" />
          {t.viewport.live}
        </span>
        <span>{active} TRK</span>
        {props.options.trackerModels && (
          <span>
            {store.outputs.value.length} {t.viewport.virtualTrackers.toUpperCase()}
          </span>
        )}
        <span class="viewport-hint" title={t.viewport.orbitHint}>
          {t.viewport.orbitHint}
        </span>
      </div>
      {status.state === 'loading' && (
        <div class="viewport-loading" role="status">
          <span>{t.viewport.loadingAvatar}</span>
          <div class="viewport-bar">
            <div style={{ width: `${Math.max(4, Math.min(100, status.progress))}%` }} />
          </div>
        </div>
      )}
      {props.overlay && <div class="viewport-overlay">{props.overlay}</div>}
    </div>
  );
}
