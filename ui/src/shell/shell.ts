// The shell's state for one page life: the current step, the drawer tab, the firmware prompts'
// hiding, the welcome dialog and the countdown. What survives reloads goes through page storage.
import { effect, signal, type Signal } from '@preact/signals';
import type { ComponentChildren } from 'preact';
import type { PageStorage } from '../storage';
import type { Store } from '../store/store';
import type { StepId } from '../store/steps';

export type DrawerTab = 'outputs' | 'body' | 'about';
export const DRAWER_TABS: readonly DrawerTab[] = ['outputs', 'body', 'about'];

export interface CountdownRequest {
  title: string;
  /** Which pose the preview shows (drawn by the 3-D view). */
  illustration: string;
  instruction: ComponentChildren;
  seconds: number;
  onDone: () => void;
  onCancel?: () => void;
}

export interface Shell {
  /** null until the first choice or a pick; the "connect" screen shows meanwhile. */
  step: Signal<StepId | null>;
  drawer: Signal<DrawerTab | null>;
  hiddenPrompts: Signal<ReadonlySet<string>>;
  promptsAsked: Signal<boolean>;
  welcomeOpen: Signal<boolean>;
  advanced: Signal<boolean>;
  dockAsked: Signal<boolean>;
  countdown: Signal<CountdownRequest | null>;
  setAdvanced(on: boolean): void;
  /** Closes the welcome dialog for good; "Get started" also goes to "connect". */
  closeWelcome(start: boolean): void;
  /** The firmware banner: show every prompt again. */
  askFirmware(): void;
  /** The dock banner: never again on this computer, and open the General tab. */
  askDock(): void;
  openCountdown(request: CountdownRequest): void;
}

export function createShell(storage: PageStorage): Shell {
  const shell: Shell = {
    step: signal(null),
    drawer: signal(null),
    hiddenPrompts: signal(new Set()),
    promptsAsked: signal(false),
    welcomeOpen: signal(!storage.onboarded()),
    advanced: signal(storage.advanced()),
    dockAsked: signal(storage.dockAsked()),
    countdown: signal(null),
    setAdvanced(on) {
      shell.advanced.value = on;
      storage.setAdvanced(on);
    },
    closeWelcome(start) {
      shell.welcomeOpen.value = false;
      storage.setOnboarded();
      if (start) shell.step.value = 'connect';
    },
    askFirmware() {
      shell.hiddenPrompts.value = new Set();
      shell.promptsAsked.value = true;
    },
    askDock() {
      shell.dockAsked.value = true;
      storage.setDockAsked();
      shell.drawer.value = 'about';
    },
    openCountdown(request) {
      shell.countdown.value = request;
    },
  };
  return shell;
}

/**
 * Once per page life: the first time a "state" is present and the sampled list is not empty, the
 * current step becomes the suggested one, unless the user picked a step before. Returns the stop.
 */
export function watchFirstChoice(shell: Shell, store: Store): () => void {
  let stop: (() => void) | null = null;
  let done = false;
  stop = effect(() => {
    if (done) return;
    if (shell.step.value !== null) {
      done = true;
    } else if (store.state.value !== null && store.trackers.value.length > 0) {
      done = true;
      shell.step.value = store.suggestedStep.value;
    }
    if (done) queueMicrotask(() => stop?.());
  });
  return () => stop?.();
}
