// Scene colours from the applied theme's tokens, with a fallback for each empty token.
import { pageAppearance } from '../theme/appearance';

export interface SceneColors {
  background: string;
  grid: string;
  gridStrong: string;
  accent: string;
  brand: string;
  sky: string;
  ground: string;
  keyFactor: number;
  rimFactor: number;
}

const TOKENS: Readonly<Record<Exclude<keyof SceneColors, 'keyFactor' | 'rimFactor'>, [string, string]>> = {
  background: ['--scene-bg', '#070913'],
  grid: ['--scene-grid', '#1a1f45'],
  gridStrong: ['--scene-grid-strong', '#2a3a7a'],
  accent: ['--color-cyan', '#00e5ff'],
  brand: ['--color-purple', '#b44dff'],
  sky: ['--scene-sky', '#d9d4ff'],
  ground: ['--scene-ground', '#1b1030'],
};

/** A light factor: 1 when empty, not a number, or not above 0 (a negative light would only darken). */
function factor(text: string): number {
  const value = Number.parseFloat(text);
  return Number.isFinite(value) && value > 0 ? value : 1;
}

export function readSceneColors(style: Pick<CSSStyleDeclaration, 'getPropertyValue'>): SceneColors {
  const colors = {} as SceneColors;
  for (const [key, [token, fallback]] of Object.entries(TOKENS)) {
    const value = style.getPropertyValue(token).trim();
    (colors as unknown as Record<string, string>)[key] = value || fallback;
  }
  colors.keyFactor = factor(style.getPropertyValue('--scene-key').trim());
  colors.rimFactor = factor(style.getPropertyValue('--scene-rim').trim());
  return colors;
}

/** The document's scene colours now. */
export function documentSceneColors(): SceneColors {
  return readSceneColors(getComputedStyle(document.documentElement));
}

/** Calls `listener` after every change of the applied theme; returns the unsubscribe. */
export function onThemeChange(listener: () => void): () => void {
  return pageAppearance().subscribe(listener);
}
