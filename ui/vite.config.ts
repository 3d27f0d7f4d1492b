import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';

/**
 * Library chunks by package: the rendering library in a chunk of its own, and the 3-D library (added
 * with the 3-D view, which the app loads on demand) in its own, so it stays out of the first load.
 */
export function libraryChunk(id: string): string | undefined {
  const m = /node_modules\/((?:@[^/]+\/)?[^/]+)\//.exec(id);
  if (!m) return undefined;
  const pkg = m[1]!;
  if (pkg === 'preact' || pkg.startsWith('@preact/')) return 'preact';
  if (pkg === 'three') return 'three';
  return undefined;
}

/**
 * The update flow's addresses, from the build's settings (the Makefile passes the ones the desktop
 * program is built with); the defaults are hosts of the reserved ".example" domain, so an unset
 * build reaches nothing.
 */
export const RELEASE_SERVER = process.env.VITE_KORVANE_RELEASE_SERVER || 'https://releases.korvane.example';
export const DOWNLOADS_PAGE = process.env.VITE_KORVANE_DOWNLOADS_PAGE || 'https://www.korvane.example/firmware';

// Unit tests run in Node with fake timers where time matters; the browser tests drive Debian's
// Chromium against the built page (test/browser/harness.ts) and so run after `npm run build`.
export default defineConfig({
  plugins: [preact()],
  define: {
    __KORVANE_RELEASE_SERVER__: JSON.stringify(RELEASE_SERVER),
    __KORVANE_DOWNLOADS_PAGE__: JSON.stringify(DOWNLOADS_PAGE),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    rollupOptions: { output: { manualChunks: libraryChunk } },
    // The 3-D library is one chunk of about 630 kB, loaded only with the first 3-D view.
    chunkSizeWarningLimit: 700,
  },
  test: {
    // The browser tests share one Chromium and one build; they run one file at a time.
    fileParallelism: false,
    projects: [
      {
        extends: true,
        test: { name: 'unit', include: ['src/**/*.test.{ts,tsx}'], environment: 'node' },
      },
      {
        extends: true,
        test: {
          name: 'browser',
          include: ['test/browser/**/*.test.ts'],
          environment: 'node',
          testTimeout: 30_000,
          hookTimeout: 30_000,
          // Polls wait on real processes (Chromium, servers) that a loaded machine slows down.
          expect: { poll: { timeout: 10_000 } },
        },
      },
    ],
    benchmark: { include: ['bench/**/*.bench.ts'] },
  },
});
