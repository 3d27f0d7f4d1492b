// The page's remembered choices in local storage. Every read and write goes through one guard:
// when storage is missing or throws, a read gives the default and a write is skipped silently.

export type ThemeMode = 'auto' | 'light' | 'dark';
export const LIGHT_THEMES = ['day', 'sand', 'lavender'] as const;
export const DARK_THEMES = ['neon', 'midnight', 'carbon', 'contrast'] as const;
export type LightTheme = (typeof LIGHT_THEMES)[number];
export type DarkTheme = (typeof DARK_THEMES)[number];
export interface Appearance {
  mode: ThemeMode;
  light: LightTheme;
  dark: DarkTheme;
}
export const DEFAULT_APPEARANCE: Appearance = { mode: 'dark', light: 'day', dark: 'neon' };

export type Language = 'es' | 'en';
export type SetupSize = '6' | '8' | '10' | '20';
export interface UpdateLater {
  version: string;
  /** Milliseconds since the Unix epoch. */
  at: number;
}

export const KEYS = {
  theme: 'korvane.theme',
  language: 'korvane.language',
  onboarded: 'korvane.onboarded',
  advanced: 'korvane.advanced',
  setup: 'korvane.setup',
  updateLater: 'korvane.updateLater',
  dockAsked: 'korvane.dock-asked',
} as const;

const MISSING = Symbol('missing');

function oneOf<T extends string>(allowed: readonly T[], value: unknown, fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function createPageStorage(getStorage: () => Storage | undefined) {
  /** The stored text, null when absent, MISSING when storage failed. */
  const read = (key: string): string | null | typeof MISSING => {
    try {
      const storage = getStorage();
      return storage ? storage.getItem(key) : MISSING;
    } catch {
      return MISSING;
    }
  };
  const write = (key: string, value: string): void => {
    try {
      getStorage()?.setItem(key, value);
    } catch {
      // Full or forbidden storage only loses the remembered choice.
    }
  };
  const text = (key: string): string | null => {
    const v = read(key);
    return v === MISSING ? null : v;
  };

  return {
    theme(): Appearance {
      const raw = text(KEYS.theme);
      const obj = raw === null ? undefined : parseJson(raw);
      if (typeof obj !== 'object' || obj === null || Array.isArray(obj)) return { ...DEFAULT_APPEARANCE };
      const o = obj as Record<string, unknown>;
      return {
        mode: oneOf(['auto', 'light', 'dark'], o.mode, DEFAULT_APPEARANCE.mode),
        light: oneOf(LIGHT_THEMES, o.light, DEFAULT_APPEARANCE.light),
        dark: oneOf(DARK_THEMES, o.dark, DEFAULT_APPEARANCE.dark),
      };
    },
    setTheme(a: Appearance): void {
      write(KEYS.theme, JSON.stringify(a));
    },
    /** The stored language, or null when none (or another) was stored. */
    language(): Language | null {
      const v = text(KEYS.language);
      return v === 'es' || v === 'en' ? v : null;
    },
    setLanguage(code: Language): void {
      write(KEYS.language, code);
    },
    /** A failing read counts as onboarded, so a page without storage never nags. */
    onboarded(): boolean {
      const v = read(KEYS.onboarded);
      return v === MISSING || v === '1';
    },
    setOnboarded(): void {
      write(KEYS.onboarded, '1');
    },
    advanced(): boolean {
      return text(KEYS.advanced) === '1';
    },
    setAdvanced(on: boolean): void {
      write(KEYS.advanced, on ? '1' : '0');
    },
    setup(): SetupSize | null {
      const v = text(KEYS.setup);
      return v === '6' || v === '8' || v === '10' || v === '20' ? v : null;
    },
    setSetup(size: SetupSize): void {
      write(KEYS.setup, size);
    },
    updateLater(): UpdateLater | null {
      const raw = text(KEYS.updateLater);
      const obj = raw === null ? undefined : (parseJson(raw) as Partial<UpdateLater> | undefined);
      if (!obj || typeof obj.version !== 'string' || typeof obj.at !== 'number') return null;
      return { version: obj.version, at: obj.at };
    },
    setUpdateLater(later: UpdateLater): void {
      write(KEYS.updateLater, JSON.stringify(later));
    },
    dockAsked(): boolean {
      return text(KEYS.dockAsked) === '1';
    },
    setDockAsked(): void {
      write(KEYS.dockAsked, '1');
    },
  };
}

export type PageStorage = ReturnType<typeof createPageStorage>;

/** The page's own local storage. */
export const pageStorage: PageStorage = createPageStorage(() => globalThis.localStorage);
