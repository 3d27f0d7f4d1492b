// Automatic role assignment by motion: the first tracker that moves fast in three samples more
// than it rests gets the target role.
import { effect } from '@preact/signals';
import { MOVING_SPEED } from './sampler';
import type { Store } from './store';
import type { TrackerRole, TrackerView } from './types';

export const SAMPLES_TO_WIN = 3;

/** Per-tracker counters: +1 for a moving sample, −1 (never below 0) for a still one. */
export class MotionCounter {
  private counts = new Map<number, number>();

  clear(): void {
    this.counts.clear();
  }

  /** Counts one sample; returns the winner (highest counter ≥ 3, the earliest in the list on a tie). */
  observe(trackers: readonly TrackerView[], speeds: ReadonlyMap<number, number>): TrackerView | null {
    let winner: TrackerView | null = null;
    let best = SAMPLES_TO_WIN - 1;
    for (const t of trackers) {
      const moving = t.active && (speeds.get(t.id) ?? 0) > MOVING_SPEED;
      const count = Math.max(0, (this.counts.get(t.id) ?? 0) + (moving ? 1 : -1));
      this.counts.set(t.id, count);
      if (count > best) {
        best = count;
        winner = t;
      }
    }
    return winner;
  }
}

/**
 * Watches the store's samples for `target`, counting the latest sample at once. On a winner it
 * sends "set_role" unless the tracker already has the role, clears the counters and reports the
 * winner's id. Returns the function that stops watching (call it when the target changes).
 */
export function watchMotion(store: Store, target: TrackerRole, onAssigned: (trackerId: number) => void): () => void {
  const counter = new MotionCounter();
  return effect(() => {
    const speeds = store.speeds.value;
    const trackers = store.trackers.peek();
    const winner = counter.observe(trackers, speeds);
    if (!winner) return;
    counter.clear();
    if (winner.role !== target) store.send({ type: 'set_role', tracker_id: winner.id, role: target });
    onAssigned(winner.id);
  });
}
