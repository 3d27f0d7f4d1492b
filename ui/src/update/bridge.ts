// The desktop window's command bridge. The window injects `window.korvaneDesktop` before the page
// loads; in an ordinary browser it is missing and every command fails at once.

export const NOT_IN_DESKTOP = 'not in the desktop app';

export interface Bridge {
  /** Inside the desktop window (the bridge object exists). */
  inDesktop: boolean;
  /** Runs a program command by name; resolves with its JSON answer, rejects with its error value. */
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
}

type Invoke = (name: string, args: Record<string, unknown>) => unknown;

/** The bridge of `host` (the window), looked up once: the window injects it before any page code runs. */
export function desktopBridge(host: object = globalThis): Bridge {
  const object = (host as { korvaneDesktop?: unknown }).korvaneDesktop;
  const invoke = typeof object === 'object' && object !== null ? (object as { invoke?: unknown }).invoke : undefined;
  if (typeof invoke !== 'function') {
    return { inDesktop: false, invoke: () => Promise.reject(NOT_IN_DESKTOP) };
  }
  return {
    inDesktop: true,
    // Wrapped so that a bridge that throws instead of rejecting still gives a rejected promise.
    invoke: async (name, args = {}) => (invoke as Invoke).call(object, name, args),
  };
}
