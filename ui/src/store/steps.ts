// When each of the four set-up steps counts as done, and which one the page suggests.
import type { StateMessage, TrackerView } from './types';

export type StepId = 'connect' | 'assign' | 'calibrate' | 'live';
export const STEP_IDS: readonly StepId[] = ['connect', 'assign', 'calibrate', 'live'];

export interface Step {
  id: StepId;
  /** Position as two digits, "01" to "04". */
  number: string;
  done: boolean;
}

/** True when SteamVR is on and its driver answers, or OSC is on without an error. */
export function outputRunning(state: StateMessage | null): boolean {
  if (!state) return false;
  const { steamvr, osc } = state.settings;
  return (steamvr.enabled && state.links.steamvr_connected) || (osc.enabled && !state.osc_error);
}

export function computeSteps(state: StateMessage | null, trackers: readonly TrackerView[]): Step[] {
  const active = trackers.filter((t) => t.active);
  const assigned = active.filter((t) => t.role !== 'generic');
  const connect = state !== null && state.source.connected && active.length > 0;
  const assign = active.length > 0 && assigned.length === active.length;
  const calibrate = assigned.length > 0 && assigned.every((t) => t.calibrated);
  const live = connect && calibrate && outputRunning(state);
  const done: Record<StepId, boolean> = { connect, assign, calibrate, live };
  return STEP_IDS.map((id, i) => ({ id, number: String(i + 1).padStart(2, '0'), done: done[id] }));
}

/** The first step not done, or "live" when all are. */
export function suggestedStep(steps: readonly Step[]): StepId {
  return steps.find((s) => !s.done)?.id ?? 'live';
}
