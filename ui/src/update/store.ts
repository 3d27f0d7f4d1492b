// The page's self-update store: when to check, what was found, the dialog's state, the install with
// its progress and the offer to go back. One per page, outside the rendering tree; the shell reads
// its signals (banners, the General tab's line) and the update dialog draws the rest.
import { batch, signal, type Signal } from '@preact/signals';
import type { UpdateLater } from '../storage';
import type { Bridge } from './bridge';
import { errorCode, isNewer, isPostponed } from './rules';

export interface Release {
  version: string;
  notes: string | null;
  installable: boolean;
}

export type UpdatePhase = 'idle' | 'downloading' | 'installing' | 'failed';

export interface UpdateOutcome {
  kind: 'updated' | 'rolled_back' | 'failed';
  /** Absent for "failed". */
  from?: string;
  to: string;
}

export const CHECK_EVERY_MS = 21_600_000;
export const POLL_EVERY_MS = 400;

export interface UpdateDeps {
  bridge: Bridge;
  storage: { updateLater(): UpdateLater | null; setUpdateLater(later: UpdateLater): void };
  /** The release manifest that the browser check reads. */
  manifestUrl: string;
  /** The download page opened outside the desktop window. */
  downloadsUrl: string;
  fetch?: typeof fetch;
  /** Opens an address in a new browser window without opener and referrer. */
  openWindow?: (url: string) => void;
  now?: () => number;
}

export interface UpdateStore {
  inDesktop: boolean;
  available: Signal<Release | null>;
  open: Signal<boolean>;
  /** Set while the dialog offers going back; may be empty. */
  rollback: Signal<string | null>;
  phase: Signal<UpdatePhase>;
  progress: Signal<number | null>;
  error: Signal<string | null>;
  outcome: Signal<UpdateOutcome | null>;
  previous: Signal<string | null>;
  /** Checks at once and then every 6 hours for the running `version`; returns the stop. */
  startPeriodic(version: string): () => void;
  /** One check against the running `version`. */
  check(version: string): Promise<void>;
  /** "Later", "Close", the close button, the backdrop or Escape; refused while busy. */
  close(): void;
  install(): Promise<void>;
  startRollback(): Promise<void>;
  openDownloads(): Promise<void>;
  openDialog(): void;
  clearOutcome(): void;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The outcome of an `update_status` answer; anything unreadable counts as none. */
function readOutcome(v: unknown): UpdateOutcome | null {
  if (!isObject(v) || typeof v.to !== 'string') return null;
  if (v.kind === 'failed') return { kind: 'failed', to: v.to };
  if ((v.kind === 'updated' || v.kind === 'rolled_back') && typeof v.from === 'string') {
    return { kind: v.kind, from: v.from, to: v.to };
  }
  return null;
}

/** An `UpdateInfo` answer, null for "nothing to offer"; throws on any other shape. */
function readInfo(v: unknown): { version: string; notes: string | null; skipped: boolean } | null {
  if (v === null) return null;
  if (!isObject(v) || typeof v.version !== 'string') throw new Error('unreadable check answer');
  return { version: v.version, notes: typeof v.notes === 'string' ? v.notes : null, skipped: v.skipped === true };
}

export function createUpdateStore(deps: UpdateDeps): UpdateStore {
  const { bridge, storage } = deps;
  const now = deps.now ?? (() => Date.now());
  const doFetch = deps.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const openWindow = deps.openWindow ?? ((url: string) => void globalThis.open?.(url, '_blank', 'noopener,noreferrer'));

  const busy = () => store.phase.value === 'downloading' || store.phase.value === 'installing';
  let statusAsked = false;
  // A check's release is dropped when the periodic check was restarted or stopped meanwhile.
  let generation = 0;

  /** The browser's own look at the manifest: never installable, and silent about every failure. */
  async function browserCheck(running: string): Promise<Release | null> {
    try {
      const response = await doFetch(deps.manifestUrl, { cache: 'no-store' });
      if (!response.ok) return null;
      const manifest: unknown = JSON.parse(await response.text());
      if (!isObject(manifest) || typeof manifest.version !== 'string') return null;
      const version = manifest.version.trim();
      if (!isNewer(version, running)) return null;
      const notes = typeof manifest.notes === 'string' ? manifest.notes.trim() : '';
      return { version, notes: notes === '' ? null : notes, installable: false };
    } catch {
      return null;
    }
  }

  const store: UpdateStore = {
    inDesktop: bridge.inDesktop,
    available: signal(null),
    open: signal(false),
    rollback: signal(null),
    phase: signal('idle'),
    progress: signal(null),
    error: signal(null),
    outcome: signal(null),
    previous: signal(null),

    startPeriodic(version) {
      const mine = ++generation;
      const run = () => {
        if (generation === mine) void store.check(version);
      };
      run();
      const timer = setInterval(run, CHECK_EVERY_MS);
      return () => {
        clearInterval(timer);
        if (generation === mine) generation++;
      };
    },

    async check(version) {
      if (busy()) return;
      const mine = generation;
      if (bridge.inDesktop && !statusAsked) {
        statusAsked = true;
        try {
          const status = await bridge.invoke('update_status');
          if (isObject(status)) {
            const outcome = readOutcome(status.outcome);
            batch(() => {
              store.outcome.value = outcome;
              store.previous.value = typeof status.previous === 'string' ? status.previous : null;
              if (outcome?.kind === 'failed') store.open.value = true;
            });
          }
        } catch {
          // The outcome and the previous version stay unknown.
        }
      }
      let found: Release | null = null;
      let skipped = false;
      let fromDesktop = false;
      if (bridge.inDesktop) {
        try {
          const info = readInfo(await bridge.invoke('check_update'));
          fromDesktop = true;
          if (info) {
            found = { version: info.version, notes: info.notes, installable: true };
            skipped = info.skipped;
          }
        } catch (e) {
          console.warn('check_update failed, reading the manifest instead', e);
        }
      }
      if (!fromDesktop) found = await browserCheck(version);
      if (mine !== generation || store.rollback.value !== null || store.phase.value !== 'idle') return;
      const before = store.available.value?.version;
      batch(() => {
        store.available.value = found;
        if (
          found?.installable &&
          found.version !== before &&
          !skipped &&
          !isPostponed(storage.updateLater(), found.version, now())
        ) {
          store.open.value = true;
        }
      });
    },

    close() {
      if (busy()) return;
      const available = store.available.value;
      if (available && store.rollback.value === null) storage.setUpdateLater({ version: available.version, at: now() });
      batch(() => {
        store.open.value = false;
        store.rollback.value = null;
        store.phase.value = 'idle';
        store.error.value = null;
        if (store.outcome.value?.kind === 'failed') store.outcome.value = null;
      });
    },

    async install() {
      if (busy()) return;
      const rollback = store.rollback.value !== null;
      batch(() => {
        store.phase.value = 'downloading';
        store.progress.value = null;
        store.error.value = null;
        store.outcome.value = null;
      });
      let returned = false;
      const poll = async () => {
        try {
          const status = await bridge.invoke('update_status');
          // A poll answered after the install call returned must not undo its result.
          if (returned || !isObject(status)) return;
          const phase = status.phase;
          if (phase !== 'downloading' && phase !== 'installing') return;
          const total = typeof status.total === 'number' && status.total > 0 ? status.total : null;
          const downloaded = typeof status.downloaded === 'number' ? status.downloaded : 0;
          batch(() => {
            store.phase.value = phase;
            store.progress.value = total === null ? null : Math.min(1, downloaded / total);
          });
        } catch {
          // A failed poll changes nothing.
        }
      };
      const timer = setInterval(() => void poll(), POLL_EVERY_MS);
      try {
        await bridge.invoke('install_update', { rollback });
        // On success the program ends and the new version starts; nothing more to do here.
      } catch (e) {
        batch(() => {
          store.phase.value = 'failed';
          store.error.value = errorCode(e);
        });
      } finally {
        returned = true;
        clearInterval(timer);
      }
    },

    async startRollback() {
      if (busy()) return;
      let offer: { version: string } | null;
      let failure: string | null = null;
      try {
        offer = readInfo(await bridge.invoke('check_update', { rollback: true }));
      } catch (e) {
        offer = null;
        failure = errorCode(e);
      }
      if (busy()) return;
      batch(() => {
        store.open.value = true;
        if (offer) {
          store.rollback.value = offer.version;
          store.phase.value = 'idle';
          store.error.value = null;
        } else {
          store.rollback.value = store.previous.value ?? '';
          store.phase.value = 'failed';
          store.error.value = failure ?? 'unavailable';
        }
      });
    },

    async openDownloads() {
      if (bridge.inDesktop) {
        try {
          await bridge.invoke('open_downloads');
          return;
        } catch (e) {
          console.warn('open_downloads failed, opening the page here', e);
        }
      }
      openWindow(deps.downloadsUrl);
    },

    openDialog() {
      store.open.value = true;
    },

    clearOutcome() {
      store.outcome.value = null;
    },
  };
  return store;
}
