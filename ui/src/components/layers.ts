// What every dialog and the drawer share: the Escape rule and the focus trap.
//
// Escape: each open layer that takes Escape listens on the whole window, so one press closes every
// open layer at once (a dialog over the drawer and the drawer itself).
//
// Focus trap: opening remembers the focused element and moves the focus to the layer's element
// marked data-autofocus, else to its first focusable one; Tab and Shift+Tab wrap inside; a Tab
// while the focus is outside moves it in; closing gives the focus back. With layers stacked, only
// the newest one traps.
import { useLayoutEffect, type MutableRef } from 'preact/hooks';

export function useEscape(onEscape: () => void, active = true): void {
  useLayoutEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onEscape();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [active, onEscape]);
}

const FOCUSABLE = [
  'button:not([disabled]):not([tabindex="-1"])',
  'a[href]:not([tabindex="-1"])',
  'input:not([disabled]):not([tabindex="-1"])',
  'select:not([disabled]):not([tabindex="-1"])',
  'textarea:not([disabled]):not([tabindex="-1"])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

export function focusables(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE));
}

const traps: HTMLElement[] = [];

export function useFocusTrap(ref: MutableRef<HTMLElement | null>, active = true): void {
  useLayoutEffect(() => {
    const container = ref.current;
    if (!active || !container) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    traps.push(container);
    const first = container.querySelector<HTMLElement>('[data-autofocus]') ?? focusables(container)[0];
    (first ?? container).focus();

    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Tab' || traps[traps.length - 1] !== container) return;
      const list = focusables(container);
      if (list.length === 0) return e.preventDefault();
      const current = document.activeElement;
      const head = list[0]!;
      const tail = list[list.length - 1]!;
      if (!(current instanceof Node) || !container.contains(current)) {
        e.preventDefault();
        head.focus();
      } else if (e.shiftKey && current === head) {
        e.preventDefault();
        tail.focus();
      } else if (!e.shiftKey && current === tail) {
        e.preventDefault();
        head.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      traps.splice(traps.indexOf(container), 1);
      if (before?.isConnected) before.focus();
    };
  }, [active]);
}
