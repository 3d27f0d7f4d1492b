// Puts the page's update store where the shell and the update dialog find it, and keeps the periodic
// check running while the server's "state" gives a version and its update check is on.
import { computed, effect, untracked, type ReadonlySignal } from '@preact/signals';
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { UpdatesContext } from '../shell/updates';
import { pageStorage } from '../storage';
import { useServer } from '../store/ServerProvider';
import type { StateMessage } from '../store/types';
import { DOWNLOADS_URL, RELEASE_MANIFEST_URL } from './addresses';
import { desktopBridge } from './bridge';
import { UpdateStoreContext } from './context';
import { createUpdateStore, type UpdateStore } from './store';

let page: UpdateStore | null = null;

/** The page's one update store, made on first use. */
export function pageUpdates(): UpdateStore {
  page ??= createUpdateStore({
    bridge: desktopBridge(),
    storage: pageStorage,
    manifestUrl: RELEASE_MANIFEST_URL,
    downloadsUrl: DOWNLOADS_URL,
  });
  return page;
}

/**
 * Runs the periodic check for the version in `state` while its update check is on; a change of the
 * version or of the switch restarts it. Returns the stop.
 */
export function watchServer(updates: UpdateStore, state: ReadonlySignal<StateMessage | null>): () => void {
  const running = computed(() => {
    const s = state.value;
    return s?.version && s.settings.updates.check ? s.version : null;
  });
  let stop: (() => void) | null = null;
  const dispose = effect(() => {
    stop?.();
    stop = null;
    const version = running.value;
    // Only the version and the switch restart the check, not the signals the check itself reads.
    if (version) stop = untracked(() => updates.startPeriodic(version));
  });
  return () => {
    dispose();
    stop?.();
  };
}

export function UpdatesProvider(props: { store?: UpdateStore; children: ComponentChildren }) {
  const server = useServer();
  const [updates] = useState(() => props.store ?? pageUpdates());
  useEffect(() => watchServer(updates, server.state), [updates, server]);
  return (
    <UpdatesContext.Provider value={updates}>
      <UpdateStoreContext.Provider value={updates}>{props.children}</UpdateStoreContext.Provider>
    </UpdatesContext.Provider>
  );
}
