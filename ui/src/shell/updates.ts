// What the shell reads of the page's self-update store: the sidebar banners and the General tab's
// rollback line. The update store (update/store.ts) is provided through `UpdatesContext`; without a
// provider nothing is offered.
import { signal, type ReadonlySignal } from '@preact/signals';
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';

export interface UpdateOutcomeView {
  kind: 'updated' | 'rolled_back' | 'failed';
  to: string;
}

export interface ShellUpdates {
  /** Inside the desktop window (the command bridge exists). */
  inDesktop: boolean;
  available: ReadonlySignal<{ version: string } | null>;
  outcome: ReadonlySignal<UpdateOutcomeView | null>;
  previous: ReadonlySignal<string | null>;
  openDialog(): void;
  clearOutcome(): void;
  startRollback(): void;
}

export const NO_UPDATES: ShellUpdates = {
  inDesktop: false,
  available: signal(null),
  outcome: signal(null),
  previous: signal(null),
  openDialog() {},
  clearOutcome() {},
  startRollback() {},
};

export const UpdatesContext = createContext<ShellUpdates>(NO_UPDATES);
export const useUpdates = (): ShellUpdates => useContext(UpdatesContext);
