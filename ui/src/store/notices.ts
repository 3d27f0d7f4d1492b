// The notices list: at most four, oldest first. Errors stay until dismissed; warnings leave after
// 7 s, infos and successes after 4 s.
import type { Signal } from '@preact/signals';
import type { NoticeLevel } from './types';

export interface Toast {
  id: number;
  level: NoticeLevel;
  message: string;
}

export const MAX_TOASTS = 4;
const LIFETIME_MS: Record<NoticeLevel, number | null> = { error: null, warning: 7000, info: 4000, success: 4000 };

export interface Notices {
  add(level: NoticeLevel, message: string): void;
  dismiss(id: number): void;
}

/** Notices kept in `toasts`; ids count from 1 over the life of this list. */
export function createNotices(toasts: Signal<Toast[]>): Notices {
  let nextId = 1;
  const dismiss = (id: number): void => {
    const left = toasts.value.filter((t) => t.id !== id);
    if (left.length !== toasts.value.length) toasts.value = left;
  };
  return {
    add(level, message) {
      const toast: Toast = { id: nextId++, level, message };
      toasts.value = [...toasts.value.slice(-(MAX_TOASTS - 1)), toast];
      const lifetime = LIFETIME_MS[level];
      if (lifetime !== null) setTimeout(() => dismiss(toast.id), lifetime);
    },
    dismiss,
  };
}
