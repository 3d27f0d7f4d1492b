// Flat line drawings of the reset poses, in the accent colour: what the countdown shows until the 3-D
// pose preview is ready.
import type { PoseKind } from './tables';

const HEAD = <circle cx="80" cy="32" r="14" />;
const FLOOR = <line x1="30" y1="188" x2="130" y2="188" />;
const STANDING = (
  <>
    {HEAD}
    <path d="M80 46 V112 M80 60 L56 104 M80 60 L104 104 M80 112 L64 184 M80 112 L96 184" />
  </>
);

function figure(kind: PoseKind) {
  switch (kind) {
    case 'mounting':
      return (
        <>
          <circle cx="98" cy="52" r="13" />
          <path d="M92 64 L70 108 M70 108 L104 134 L88 184 M88 66 L112 96 M84 74 L104 104" />
          {FLOOR}
        </>
      );
    case 'foot_mounting':
    case 'foot_mounting_right':
      return (
        <>
          {HEAD}
          <path d="M80 46 V112 M80 60 L60 104 M80 60 L100 104 M80 112 L70 184 M80 112 L104 176" />
          <path d="M62 186 H82 M104 178 L124 162" />
          {FLOOR}
        </>
      );
    case 'tpose':
      return (
        <>
          {HEAD}
          <path d="M80 46 V112 M22 62 H138 M80 112 L64 184 M80 112 L96 184" />
          <rect x="12" y="56" width="10" height="14" rx="3" />
          <rect x="138" y="56" width="10" height="14" rx="3" />
        </>
      );
    case 'floor':
      return (
        <>
          <circle cx="80" cy="168" r="12" />
          <path d="M88 177 L112 184" />
          <ellipse cx="84" cy="186" rx="32" ry="4" stroke-dasharray="4 4" />
          {FLOOR}
        </>
      );
    case 'headset':
      return (
        <>
          {STANDING}
          <rect x="64" y="24" width="32" height="12" rx="4" />
          <line x1="30" y1="188" x2="130" y2="188" stroke-dasharray="6 6" />
        </>
      );
    case 'yaw':
      return (
        <>
          {STANDING}
          <path d="M48 14 A36 12 0 1 1 112 14" stroke-dasharray="6 5" />
          {FLOOR}
        </>
      );
    case 'full':
      return (
        <>
          {STANDING}
          {FLOOR}
        </>
      );
  }
}

export function PoseDrawing(props: { kind: PoseKind }) {
  return (
    <svg
      class="pose-drawing"
      data-kind={props.kind}
      viewBox="0 0 160 200"
      fill="none"
      stroke="currentColor"
      stroke-width="3"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {figure(props.kind)}
    </svg>
  );
}
