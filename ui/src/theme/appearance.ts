// The page's appearance: which of the seven themes is applied, kept outside the rendering tree and
// applied before the first render. In mode "auto" it follows the system's colour-scheme preference
// at run time; a system that cannot tell counts as preferring dark.
import { signal, type ReadonlySignal } from '@preact/signals';
import { DARK_THEMES, LIGHT_THEMES, pageStorage, type Appearance, type DarkTheme, type LightTheme, type PageStorage, type ThemeMode } from '../storage';

export type ThemeId = LightTheme | DarkTheme;
export type ThemeKind = 'light' | 'dark';

/** The themes in their shown order: the day themes, then the night themes. */
export const THEMES: readonly { id: ThemeId; kind: ThemeKind }[] = [
  ...LIGHT_THEMES.map((id) => ({ id, kind: 'light' as const })),
  ...DARK_THEMES.map((id) => ({ id, kind: 'dark' as const })),
];
export const MODES: readonly ThemeMode[] = ['auto', 'light', 'dark'];

export function themeKind(id: ThemeId): ThemeKind {
  return (LIGHT_THEMES as readonly string[]).includes(id) ? 'light' : 'dark';
}

/** The chosen theme of the effective kind: the mode's, or in "auto" the system's. */
export function appliedTheme(a: Appearance, systemPrefersLight: boolean): ThemeId {
  const kind = a.mode === 'auto' ? (systemPrefersLight ? 'light' : 'dark') : a.mode;
  return kind === 'light' ? a.light : a.dark;
}

/** Makes `id` the chosen theme of its kind; outside "auto" the mode follows to that kind. */
export function pickTheme(a: Appearance, id: ThemeId): Appearance {
  const kind = themeKind(id);
  const next: Appearance = kind === 'light' ? { ...a, light: id as LightTheme } : { ...a, dark: id as DarkTheme };
  if (a.mode !== 'auto') next.mode = kind;
  return next;
}

export interface AppearanceEnv {
  storage: PageStorage;
  document: Document;
  /** The system's light-scheme query, or null where there is none. */
  lightQuery: MediaQueryList | null;
}

export interface AppearanceStore {
  appearance: ReadonlySignal<Appearance>;
  applied: ReadonlySignal<ThemeId>;
  setMode(mode: ThemeMode): void;
  pick(id: ThemeId): void;
  /** Told after every apply (the 3-D scenes re-read their colours); returns the unsubscribe. */
  subscribe(listener: (theme: ThemeId) => void): () => void;
}

export function createAppearance(env: AppearanceEnv): AppearanceStore {
  const appearance = signal(env.storage.theme());
  const applied = signal<ThemeId>(appliedTheme(appearance.value, env.lightQuery?.matches ?? false));
  const listeners = new Set<(theme: ThemeId) => void>();

  const apply = () => {
    const theme = appliedTheme(appearance.value, env.lightQuery?.matches ?? false);
    const root = env.document.documentElement;
    root.dataset.theme = theme;
    const bg = env.document.defaultView?.getComputedStyle(root).getPropertyValue('--color-bg').trim() ?? '';
    const meta = env.document.querySelector<HTMLMetaElement>('meta[name="theme-color"]');
    if (bg && meta) meta.content = bg;
    applied.value = theme;
    for (const l of listeners) l(theme);
  };
  const store = (next: Appearance) => {
    appearance.value = next;
    env.storage.setTheme(next);
    apply();
  };

  apply();
  env.lightQuery?.addEventListener('change', () => {
    if (appearance.value.mode === 'auto') apply();
  });

  return {
    appearance,
    applied,
    setMode: (mode) => store({ ...appearance.value, mode }),
    pick: (id) => store(pickTheme(appearance.value, id)),
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

let page: AppearanceStore | null = null;

/** The page's one appearance, created (and applied) on first use. */
export function pageAppearance(): AppearanceStore {
  page ??= createAppearance({
    storage: pageStorage,
    document,
    lightQuery: typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: light)') : null,
  });
  return page;
}
