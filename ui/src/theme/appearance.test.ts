import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { Appearance } from '../storage';
import { appliedTheme, pickTheme, THEMES, type ThemeId } from './appearance';

describe('picking a theme', () => {
  const base: Appearance = { mode: 'dark', light: 'day', dark: 'neon' };
  it.each<[string, Appearance, ThemeId, Appearance]>([
    ['a day theme in dark mode switches to light', base, 'sand', { mode: 'light', light: 'sand', dark: 'neon' }],
    ['a night theme in light mode switches to dark', { ...base, mode: 'light' }, 'contrast', { mode: 'dark', light: 'day', dark: 'contrast' }],
    ['auto stays auto and only changes the choice of its kind', { ...base, mode: 'auto' }, 'contrast', { mode: 'auto', light: 'day', dark: 'contrast' }],
    ['auto with a day theme', { ...base, mode: 'auto' }, 'lavender', { mode: 'auto', light: 'lavender', dark: 'neon' }],
  ])('%s', (_, from, id, to) => {
    expect(pickTheme(from, id)).toEqual(to);
  });

  it.each<[Appearance['mode'], boolean, ThemeId]>([
    ['auto', true, 'sand'],
    ['auto', false, 'midnight'],
    ['light', false, 'sand'],
    ['dark', true, 'midnight'],
  ])('mode %s with the system preferring light=%s applies %s', (mode, light, theme) => {
    expect(appliedTheme({ mode, light: 'sand', dark: 'midnight' }, light)).toBe(theme);
  });
});

// The page's texts and accents must stay readable on every background of every theme.
function parseThemes(css: string): Map<string, Record<string, string>> {
  const themes = new Map<string, Record<string, string>>();
  for (const [, id, body] of css.matchAll(/\[data-theme='(\w+)'\]\s*\{([^}]*)\}/g)) {
    const tokens: Record<string, string> = {};
    for (const [, name, value] of body!.matchAll(/(--[\w-]+):\s*([^;]+);/g)) tokens[name!] = value!.trim();
    themes.set(id!, tokens);
  }
  return themes;
}

function luminance(hex: string): number {
  let h = hex.replace('#', '');
  if (h.length === 3) h = [...h].map((c) => c + c).join('');
  const [r, g, b] = [0, 2, 4].map((i) => {
    const c = parseInt(h.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
}

function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi! + 0.05) / (lo! + 0.05);
}

describe('theme tokens', () => {
  const themes = parseThemes(readFileSync(new URL('../styles/themes.css', import.meta.url), 'utf8'));

  it('defines every theme of the table', () => {
    expect([...themes.keys()].sort()).toEqual(THEMES.map((t) => t.id).sort());
  });

  const foregrounds = ['text', 'muted', 'faint', 'cyan', 'purple', 'green', 'amber', 'pink'];
  const backgrounds = ['bg', 'surface', 'surface-2'];
  it.each(THEMES.map((t) => t.id))('%s: texts and accents reach 4.5:1 on every background', (id) => {
    const tokens = themes.get(id)!;
    const low: string[] = [];
    for (const fg of foregrounds) {
      for (const bg of backgrounds) {
        const ratio = contrast(tokens[`--color-${fg}`]!, tokens[`--color-${bg}`]!);
        if (ratio < 4.5) low.push(`${fg} on ${bg}: ${ratio.toFixed(2)}`);
      }
    }
    expect(low).toEqual([]);
  });
});
