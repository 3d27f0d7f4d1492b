// A range input that shows every move and reports the value only when the user lets go: on pointer
// up, key up and (where asked) when the pointer leaves it.
import { useEffect, useState } from 'preact/hooks';

export function Slider(props: {
  label: string;
  min: number;
  max: number;
  step: number;
  /** The value to start from; a change of it replaces the shown value. */
  value: number;
  onInput?: (value: number) => void;
  onCommit: (value: number) => void;
  commitOnLeave?: boolean;
  class?: string;
}) {
  const [shown, setShown] = useState(props.value);
  useEffect(() => setShown(props.value), [props.value]);
  const commit = (e: Event) => props.onCommit(Number((e.currentTarget as HTMLInputElement).value));
  return (
    <input
      type="range"
      class={`slider${props.class ? ` ${props.class}` : ''}`}
      aria-label={props.label}
      min={props.min}
      max={props.max}
      step={props.step}
      value={shown}
      onInput={(e) => {
        const v = Number(e.currentTarget.value);
        setShown(v);
        props.onInput?.(v);
      }}
      onPointerUp={commit}
      onKeyUp={commit}
      onPointerLeave={props.commitOnLeave ? (e) => e.buttons !== 0 && commit(e) : undefined}
    />
  );
}
