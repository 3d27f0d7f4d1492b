import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { useI18n } from '../i18n/I18nProvider';
import { Button } from './Button';
import { useEscape, useFocusTrap } from './layers';

/** The ring's drawn length when closed: a circle of radius 44, rounded as the drawing uses it. */
export const RING_LENGTH = 276;

/** Whole seconds left at `now` of a countdown ending at `end` (monotonic milliseconds), never below 0. */
export function secondsLeft(end: number, now: number): number {
  return Math.max(0, Math.ceil((end - now) / 1000));
}

export interface CountdownProps {
  title: string;
  instruction: ComponentChildren;
  seconds: number;
  /** The pose preview shown above the instruction. */
  preview?: ComponentChildren;
  onDone: () => void;
  onCancel: () => void;
}

/**
 * A full-window countdown: recomputes the whole seconds left every 100 ms from the monotonic clock,
 * runs `onDone` once when they reach 0; the button and Escape run `onCancel` instead.
 */
export function Countdown(props: CountdownProps) {
  const { t } = useI18n();
  const ref = useRef<HTMLDivElement>(null);
  const [left, setLeft] = useState(props.seconds);
  const finished = useRef(false);
  const actions = useRef(props);
  actions.current = props;

  useEffect(() => {
    const end = performance.now() + props.seconds * 1000;
    const tick = () => {
      if (finished.current) return;
      const s = secondsLeft(end, performance.now());
      setLeft(s);
      if (s === 0) {
        finished.current = true;
        clearInterval(timer);
        actions.current.onDone();
      }
    };
    const timer = setInterval(tick, 100);
    return () => clearInterval(timer);
  }, [props.seconds]);

  const cancel = () => {
    if (finished.current) return;
    finished.current = true;
    actions.current.onCancel();
  };
  useEscape(cancel);
  useFocusTrap(ref);

  const gone = props.seconds > 0 ? (props.seconds - left) / props.seconds : 1;
  return (
    <div ref={ref} class="layer countdown enter" role="dialog" aria-modal="true" aria-label={props.title}>
      <h2 class="title countdown-title">{props.title.toUpperCase()}</h2>
      <div class="countdown-preview">{props.preview}</div>
      <p class="countdown-instruction">{props.instruction}</p>
      <div class="countdown-ring">
        <svg viewBox="0 0 100 100" aria-hidden="true">
          <circle class="ring-track" cx="50" cy="50" r="44" />
          <circle
            class="ring-fill"
            cx="50"
            cy="50"
            r="44"
            transform="rotate(-90 50 50)"
            stroke-dasharray={`${RING_LENGTH * gone} 1000`}
          />
        </svg>
        <span class="countdown-number" aria-live="polite">
          {left}
        </span>
      </div>
      <Button variant="ghost" onClick={cancel}>
        {t.common.cancelEsc}
      </Button>
    </div>
  );
}
