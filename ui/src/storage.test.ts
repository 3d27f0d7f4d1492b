import { describe, expect, it } from 'vitest';
import { createPageStorage, DEFAULT_APPEARANCE, KEYS } from './storage';

function memory(entries: Record<string, string> = {}): Storage {
  const map = new Map(Object.entries(entries));
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (k) => map.get(k) ?? null,
    key: (i) => [...map.keys()][i] ?? null,
    removeItem: (k) => void map.delete(k),
    setItem: (k, v) => void map.set(k, v),
  };
}

const throwing = (): Storage => {
  throw new Error('SecurityError: storage is disabled');
};

describe('page storage', () => {
  it.each([
    ['absent', undefined, DEFAULT_APPEARANCE],
    ['not JSON', '{mode', DEFAULT_APPEARANCE],
    ['not an object', '"dark"', DEFAULT_APPEARANCE],
    ['neon is not a light theme', '{"mode":"light","light":"neon"}', { mode: 'light', light: 'day', dark: 'neon' }],
    ['valid', '{"mode":"auto","light":"sand","dark":"contrast"}', { mode: 'auto', light: 'sand', dark: 'contrast' }],
    ['unknown mode alone replaced', '{"mode":"dim","light":"lavender","dark":"carbon"}', { mode: 'dark', light: 'lavender', dark: 'carbon' }],
  ])('theme %s', (_name, stored, expected) => {
    const s = createPageStorage(() => memory(stored === undefined ? {} : { [KEYS.theme]: stored }));
    expect(s.theme()).toEqual(expected);
  });

  it('gives the defaults and skips writes when storage throws', () => {
    const s = createPageStorage(throwing);
    expect(s.theme()).toEqual(DEFAULT_APPEARANCE);
    expect(s.language()).toBeNull();
    expect(s.onboarded()).toBe(true); // a failing read counts as onboarded
    expect(s.advanced()).toBe(false);
    expect(s.setup()).toBeNull();
    expect(s.updateLater()).toBeNull();
    expect(s.dockAsked()).toBe(false);
    expect(() => {
      s.setTheme(DEFAULT_APPEARANCE);
      s.setLanguage('en');
      s.setOnboarded();
      s.setAdvanced(true);
      s.setSetup('8');
      s.setUpdateLater({ version: '1.2.0', at: 1 });
      s.setDockAsked();
    }).not.toThrow();
  });

  it('gives the defaults when there is no storage at all', () => {
    const s = createPageStorage(() => undefined);
    expect(s.onboarded()).toBe(true);
    expect(s.language()).toBeNull();
  });

  it('reads back what it wrote and ignores values outside their sets', () => {
    const store = memory({ [KEYS.language]: 'de', [KEYS.setup]: '12', [KEYS.updateLater]: '{"version":3}' });
    const s = createPageStorage(() => store);
    expect([s.language(), s.setup(), s.updateLater(), s.onboarded()]).toEqual([null, null, null, false]);
    s.setLanguage('es');
    s.setSetup('20');
    s.setUpdateLater({ version: '1.2.0', at: 1700000000000 });
    s.setOnboarded();
    s.setAdvanced(true);
    s.setDockAsked();
    expect([s.language(), s.setup(), s.updateLater(), s.onboarded(), s.advanced(), s.dockAsked()]).toEqual([
      'es',
      '20',
      { version: '1.2.0', at: 1700000000000 },
      true,
      true,
      true,
    ]);
    s.setAdvanced(false);
    expect(store.getItem(KEYS.advanced)).toBe('0');
  });
});
