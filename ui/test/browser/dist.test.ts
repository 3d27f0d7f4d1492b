// The built page as it ships: its document, its fonts and its icons. Runs on ui/dist.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { DIST_DIR } from './harness';

describe('built page', () => {
  it('ships exactly the twelve Latin font files', () => {
    const fonts = readdirSync(join(DIST_DIR, 'assets')).filter((f) => /\.(woff2?|ttf|otf|eot)$/.test(f));
    const faces = fonts.map((f) => f.replace(/-[\w-]{8}\.(woff2?)$/, '.$1')).sort();
    const expected = ['exo-2-400', 'exo-2-500', 'exo-2-600', 'exo-2-700', 'jetbrains-mono-400', 'jetbrains-mono-500']
      .flatMap((face) => {
        const [, family, weight] = /^(.*)-(\d+)$/.exec(face)!;
        return [`${family}-latin-${weight}-normal.woff`, `${family}-latin-${weight}-normal.woff2`];
      })
      .sort();
    expect(faces).toEqual(expected);
    const css = readdirSync(join(DIST_DIR, 'assets')).filter((f) => f.endsWith('.css'));
    expect(css).toHaveLength(1);
    // WOFF2 first, swap display, every face.
    const sheet = readFileSync(join(DIST_DIR, 'assets', css[0]!), 'utf8');
    const faceRules = sheet.match(/@font-face\{[^}]*\}/g) ?? [];
    expect(faceRules).toHaveLength(6);
    for (const rule of faceRules) {
      expect(rule).toContain('font-display:swap');
      expect(rule).toMatch(/src:url\([^)]+\.woff2\) format\("woff2"\),url\([^)]+\.woff\) format\("woff"\)/);
    }
  });

  it('has the page document in its fixed form', () => {
    const html = readFileSync(join(DIST_DIR, 'index.html'), 'utf8');
    const tags = [...html.matchAll(/<(html|meta|link|title|script|div)\b[^>]*>/g)].map((m) => m[0]);
    const pattern = [
      /^<html lang="es">$/,
      /^<meta charset="UTF-8" \/>$/,
      /^<link rel="icon" type="image\/svg\+xml" href="\/favicon\/favicon.svg" \/>$/,
      /^<link rel="icon" type="image\/x-icon" href="\/favicon\/favicon.ico" \/>$/,
      /^<link rel="apple-touch-icon" sizes="180x180" href="\/favicon\/apple-touch-icon.png" \/>$/,
      /^<link rel="manifest" href="\/favicon\/site.webmanifest" \/>$/,
      /^<meta name="viewport" content="width=device-width, initial-scale=1.0" \/>$/,
      /^<meta name="theme-color" content="#0b0d17" \/>$/,
      /^<title>$/,
      /^<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js">$/,
    ];
    pattern.forEach((re, i) => expect(tags[i], `tag ${i}`).toMatch(re));
    const rest = tags.slice(pattern.length);
    const preloads = rest.filter((t) => t.startsWith('<link rel="modulepreload"'));
    expect(preloads.length).toBeGreaterThan(0);
    for (const p of preloads) expect(p).toMatch(/^<link rel="modulepreload" crossorigin href="\/assets\/[\w.-]+\.js">$/);
    expect(rest.slice(preloads.length)).toEqual([expect.stringMatching(/^<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">$/), '<div id="root">']);
    expect(html).toContain('<title>Korvane</title>');
    expect(html).toContain('<div id="root"></div>');
    // No inline script or style.
    expect(html).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/);
    expect(html).not.toMatch(/<style|style="/);
  });

  it('has the manifest with its exact keys and icons that exist under /favicon/', () => {
    const manifest = JSON.parse(readFileSync(join(DIST_DIR, 'favicon/site.webmanifest'), 'utf8'));
    expect(manifest).toEqual({
      name: 'Korvane',
      short_name: 'Korvane',
      icons: [
        { src: '/favicon/web-app-manifest-192x192.png', sizes: '192x192', type: 'image/png', purpose: 'maskable' },
        { src: '/favicon/web-app-manifest-512x512.png', sizes: '512x512', type: 'image/png', purpose: 'maskable' },
      ],
      theme_color: '#ffffff',
      background_color: '#ffffff',
      display: 'standalone',
    });
    const files = ['favicon.svg', 'favicon.ico', 'apple-touch-icon.png', 'favicon-96x96.png', 'apple-touch-icon.webp', 'favicon-96x96.webp', 'web-app-manifest-192x192.webp', 'web-app-manifest-512x512.webp'];
    for (const icon of [...manifest.icons.map((i: { src: string }) => i.src.slice(1)), ...files.map((f) => `favicon/${f}`)]) {
      expect(existsSync(join(DIST_DIR, icon)), icon).toBe(true);
    }
    // PNG sizes as named.
    for (const [file, size] of [['apple-touch-icon.png', 180], ['favicon-96x96.png', 96], ['web-app-manifest-192x192.png', 192], ['web-app-manifest-512x512.png', 512]] as const) {
      const png = readFileSync(join(DIST_DIR, 'favicon', file));
      expect([png.readUInt32BE(16), png.readUInt32BE(20)], file).toEqual([size, size]);
    }
    for (const svg of ['assets/korvane.svg', 'tracker-icon.svg']) expect(existsSync(join(DIST_DIR, svg)), svg).toBe(true);
  });
});
