// The page's one body view, shared by every screen. A screen places a `ViewportSlot` (an empty box in its
// layout) with the view's options and an optional overlay; the host draws the view in a fixed card exactly
// over the slot's box, following size changes, window resizes and scrolls. Without a slot the card shrinks
// to an invisible 1 px box, and the view (with its loaded avatar) stays alive until the page closes.
import { createContext, type ComponentChildren, type ComponentType } from 'preact';
import { useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { TrackerRole } from '../store/types';
import type { ViewOptions } from './bodyView';
import './view3d.css';

export interface ViewportProps {
  options: ViewOptions;
  overlay?: ComponentChildren;
}

interface Slot {
  element: HTMLElement;
  props: ViewportProps;
}

interface HostApi {
  claim(slot: Slot): () => void;
  changed(): void;
}

const HostContext = createContext<HostApi | null>(null);
const HIDDEN = { left: '0px', top: '0px', width: '1px', height: '1px', visibility: 'hidden' } as const;

export function ViewportHost(props: { children: ComponentChildren }) {
  const [slots, setSlots] = useState<Slot[]>([]);
  const [view, setView] = useState<ComponentType<ViewportProps> | null>(null);
  const [, setVersion] = useState(0);
  const card = useRef<HTMLDivElement>(null);
  const loading = useRef(false);
  const api = useMemo<HostApi>(
    () => ({
      claim(slot) {
        if (!loading.current) {
          loading.current = true;
          import('./Viewport').then(
            (m) => setView(() => m.Viewport),
            (error: unknown) => console.error('3-D view failed to load', error),
          );
        }
        setSlots((list) => [...list, slot]);
        return () => setSlots((list) => list.filter((s) => s !== slot));
      },
      changed: () => setVersion((v) => v + 1),
    }),
    [],
  );
  const current = slots[slots.length - 1] ?? null;

  useLayoutEffect(() => {
    const style = card.current?.style;
    if (!style) return;
    if (!current) {
      Object.assign(style, HIDDEN);
      return;
    }
    const place = () => {
      const box = current.element.getBoundingClientRect();
      Object.assign(style, {
        left: `${box.left}px`,
        top: `${box.top}px`,
        width: `${box.width}px`,
        height: `${box.height}px`,
        visibility: 'visible',
      });
    };
    place();
    const resize = new ResizeObserver(place);
    resize.observe(current.element);
    window.addEventListener('resize', place);
    document.addEventListener('scroll', place, { capture: true, passive: true });
    return () => {
      resize.disconnect();
      window.removeEventListener('resize', place);
      document.removeEventListener('scroll', place, { capture: true });
    };
  }, [current]);

  const View = view;
  const props_ = current?.props ?? { options: { highlight: null, labels: false, trackerModels: false } };
  return (
    <HostContext.Provider value={api}>
      {props.children}
      <div ref={card} class="viewport-card" data-slot={current ? 'shown' : 'hidden'} style={HIDDEN}>
        {View && <View options={props_.options} overlay={current ? props_.overlay : null} />}
      </div>
    </HostContext.Provider>
  );
}

export interface ViewportSlotProps {
  highlight?: TrackerRole | null;
  labels?: boolean;
  trackerModels?: boolean;
  overlay?: ComponentChildren;
  class?: string;
}

/** An empty box over which the host draws the body view. */
export function ViewportSlot(props: ViewportSlotProps) {
  const host = useContext(HostContext);
  const element = useRef<HTMLDivElement>(null);
  const slot = useRef<Slot | null>(null);
  const viewProps: ViewportProps = {
    options: { highlight: props.highlight ?? null, labels: props.labels ?? false, trackerModels: props.trackerModels ?? false },
    overlay: props.overlay,
  };
  useLayoutEffect(() => {
    if (!host || !element.current) return;
    slot.current = { element: element.current, props: viewProps };
    return host.claim(slot.current);
  }, [host]);
  useEffect(() => {
    if (!slot.current || !host) return;
    slot.current.props = viewProps;
    host.changed();
  }, [host, viewProps.options.highlight, viewProps.options.labels, viewProps.options.trackerModels, props.overlay]);
  return <div ref={element} class={`viewport-slot${props.class ? ` ${props.class}` : ''}`} />;
}
