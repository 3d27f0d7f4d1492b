import { describe, expect, it } from 'vitest';
import { readSceneColors } from './colors';

const style = (tokens: Record<string, string>) => ({ getPropertyValue: (name: string) => tokens[name] ?? '' });

describe('readSceneColors', () => {
  it('takes the theme tokens and falls back for empty ones', () => {
    const colors = readSceneColors(style({ '--scene-bg': ' #f2f4fa ', '--color-cyan': '#0088aa', '--scene-key': '0.7' }));
    expect(colors).toMatchObject({ background: '#f2f4fa', accent: '#0088aa', grid: '#1a1f45', brand: '#b44dff', keyFactor: 0.7, rimFactor: 1 });
  });

  it.each(['', '0', 'bright', '-2'])('uses a light factor of 1 for %j', (value) => {
    expect(readSceneColors(style({ '--scene-key': value, '--scene-rim': value }))).toMatchObject({ keyFactor: 1, rimFactor: 1 });
  });
});
