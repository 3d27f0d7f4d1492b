// The page's own line icons: 24-unit drawings with a 2-unit round stroke in the current text colour.
// They are decoration: every control that shows one also carries a text or a label.

const PATHS = {
  settings: 'M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6ZM12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1',
  usb: 'M12 3v15M12 3l-2 3h4ZM12 18a2 2 0 1 0 0 .1M12 14l-5-3V8M12 12l5-3V6M15 6h4v-3h-4Z',
  vr: 'M3 8h18v8h-6l-3-3l-3 3H3ZM7 11.5h.01M17 11.5h.01',
  broadcast: 'M12 11a1 1 0 1 0 0 2a1 1 0 1 0 0-2ZM8.5 8.5a5 5 0 0 0 0 7M15.5 8.5a5 5 0 0 1 0 7M5.5 5.5a9.5 9.5 0 0 0 0 13M18.5 5.5a9.5 9.5 0 0 1 0 13',
  person: 'M12 3a3 3 0 1 0 0 6a3 3 0 1 0 0-6ZM5 21v-2a7 7 0 0 1 14 0v2',
  compass: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18ZM15.5 8.5l-2 5l-5 2l2-5Z',
  ski: 'M14 3a2 2 0 1 0 0 4a2 2 0 1 0 0-4ZM8 21l12-4M10 11l3-2l2 4l-3 2l-1 4M13 9l-4-1l-2 3',
  chevron: 'M9 6l6 6l-6 6',
  close: 'M6 6l12 12M18 6L6 18',
  check: 'M5 12.5l4.5 4.5L19 7.5',
  alert: 'M12 3L2 20h20ZM12 10v4M12 17h.01',
  bolt: 'M13 2L4 14h7l-1 8l9-12h-7Z',
  trash: 'M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6',
  info: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18ZM12 11v5M12 8h.01',
  ruler: 'M3 16L16 3l5 5L8 21ZM7 12l2 2M10 9l2 2M13 6l2 2',
  arrow: 'M4 12h16M14 6l6 6l-6 6',
  back: 'M20 12H4M10 6l-6 6l6 6',
  target: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18ZM12 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8ZM12 11.5v1',
  move: 'M12 3v18M3 12h18M12 3l-3 3M12 3l3 3M12 21l-3-3M12 21l3-3M3 12l3-3M3 12l3 3M21 12l-3-3M21 12l-3 3',
  play: 'M7 4l13 8l-13 8Z',
  link: 'M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1',
  copy: 'M9 9h11v11H9ZM5 15H4V4h11v1',
  globe: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18ZM3 12h18M12 3c3 3 3 15 0 18M12 3c-3 3-3 15 0 18',
  sun: 'M12 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8ZM12 2v2M12 20v2M2 12h2M20 12h2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4',
  moon: 'M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5Z',
  auto: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18ZM12 3v18M12 3a9 9 0 0 1 0 18',
  wand: 'M4 20L15 9M13 7l4 4M18 3v3M16.5 4.5h3M20 9v2M19 10h2M9 3v2M8 4h2',
} as const;

export type IconName = keyof typeof PATHS;
export const ICON_NAMES = Object.keys(PATHS) as IconName[];

export function Icon(props: { name: IconName; size?: number; class?: string }) {
  const size = props.size ?? 18;
  return (
    <svg
      class={props.class ? `icon ${props.class}` : 'icon'}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      <path d={PATHS[props.name]} />
    </svg>
  );
}
