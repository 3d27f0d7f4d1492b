// Only the e2e build of the page (vite --mode e2e) hands its 3-D views (and the shell) to the browser tests, as
// `window.__korvane3d`; every other build drops this code.
export function exposeForTests(name: string, value: unknown): () => void {
  if (import.meta.env.MODE !== 'e2e') return () => undefined;
  const w = window as unknown as { __korvane3d?: Record<string, unknown> };
  const views = (w.__korvane3d ??= {});
  views[name] = value;
  return () => {
    if (views[name] === value) delete views[name];
  };
}
