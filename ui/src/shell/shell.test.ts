import { describe, expect, it } from 'vitest';
import { createStore } from '../store/store';
import { createPageStorage } from '../storage';
import { stateMessage, trackerView } from '../testing/fixtures';
import { createShell, watchFirstChoice } from './shell';

function memoryStorage(): Storage {
  const map = new Map<string, string>();
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (k) => map.get(k) ?? null,
    key: (i) => [...map.keys()][i] ?? null,
    removeItem: (k) => void map.delete(k),
    setItem: (k, v) => void map.set(k, v),
  };
}

describe('first choice of the step', () => {
  const calibrated = [trackerView(1, { role: 'waist', calibrated: true }), trackerView(2, { role: 'chest', calibrated: true })];

  it('waits for a state and a non-empty list, then takes the suggested step once', () => {
    const store = createStore();
    const shell = createShell(createPageStorage(memoryStorage));
    const stop = watchFirstChoice(shell, store);
    store.state.value = stateMessage({ links: { steamvr_connected: true } });
    expect(shell.step.value).toBeNull();
    store.trackers.value = calibrated;
    expect(shell.step.value).toBe('live');

    store.trackers.value = [...calibrated, trackerView(3)];
    expect(store.suggestedStep.value).toBe('assign');
    expect(shell.step.value).toBe('live');
    stop();
  });

  it('goes to assign while one active tracker is still generic', () => {
    const store = createStore();
    const shell = createShell(createPageStorage(memoryStorage));
    const stop = watchFirstChoice(shell, store);
    store.state.value = stateMessage({ links: { steamvr_connected: true } });
    store.trackers.value = [...calibrated, trackerView(3)];
    expect(shell.step.value).toBe('assign');
    stop();
  });

  it('keeps a step that the user picked before the data arrived', () => {
    const store = createStore();
    const shell = createShell(createPageStorage(memoryStorage));
    const stop = watchFirstChoice(shell, store);
    shell.step.value = 'assign';
    store.state.value = stateMessage();
    store.trackers.value = calibrated;
    expect(shell.step.value).toBe('assign');
    stop();
  });
});

describe('remembered answers', () => {
  it('the dock question and the welcome dialog stay answered on this computer', () => {
    const storage = memoryStorage();
    const first = createShell(createPageStorage(() => storage));
    expect(first.welcomeOpen.value).toBe(true);
    first.askDock();
    first.closeWelcome(true);
    expect(first.drawer.value).toBe('about');
    expect(first.step.value).toBe('connect');

    const again = createShell(createPageStorage(() => storage));
    expect(again.dockAsked.value).toBe(true);
    expect(again.welcomeOpen.value).toBe(false);
  });

  it('a failing storage only loses the answers', () => {
    const broken = createShell(
      createPageStorage(() => {
        throw new Error('denied');
      }),
    );
    expect(broken.dockAsked.value).toBe(false);
    expect(() => broken.askDock()).not.toThrow();
  });
});
