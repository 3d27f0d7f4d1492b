// The Calibrate screen's rules: the reset rows, the highlighted row, the drift history and graph,
// and the reset flow with its countdowns.
import type { Texts } from '../../i18n/prepare';
import type { CountdownRequest } from '../../shell/shell';
import type { Command, ResetKind, TrackerRole, TrackerView } from '../../store/types';

export const RESET_KINDS: readonly ResetKind[] = ['full', 'mounting', 'foot_mounting', 'yaw'];
export const RESET_SECONDS = { full: 3, mounting: 4, foot_mounting: 4, yaw: 0 } as const;
export const RESET_ICONS = { full: 'person', mounting: 'ski', foot_mounting: 'person', yaw: 'compass' } as const;

const MOUNTING_ROLES: ReadonlySet<TrackerRole> = new Set([
  'waist',
  'hip',
  'chest',
  'upper_chest',
  'left_knee',
  'right_knee',
  'left_ankle',
  'right_ankle',
  'left_elbow',
  'right_elbow',
  'left_hand',
  'right_hand',
  'left_wrist',
  'right_wrist',
]);
const FOOT_ROLES: ReadonlySet<TrackerRole> = new Set(['left_foot', 'right_foot']);

export interface ResetRow {
  kind: ResetKind;
  done: boolean;
  disabled: boolean;
  status: string;
}

export interface CalibrateView {
  assigned: TrackerView[];
  rows: ResetRow[];
  highlighted: ResetKind | null;
  fullDone: boolean;
  nothingAssigned: boolean;
  headPresent: boolean;
}

export function calibrateView(t: Texts, trackers: readonly TrackerView[]): CalibrateView {
  const assigned = trackers.filter((tr) => tr.active && tr.role !== 'generic');
  const calibrated = assigned.filter((tr) => tr.calibrated).length;
  const mounting = assigned.filter((tr) => MOUNTING_ROLES.has(tr.role));
  const feet = assigned.filter((tr) => FOOT_ROLES.has(tr.role));
  const detected = (set: TrackerView[]) => set.filter((tr) => tr.mounting_calibrated).length;
  const nothingAssigned = assigned.length === 0;
  const fullDone = !nothingAssigned && calibrated === assigned.length;
  const setRow = (kind: ResetKind, set: TrackerView[], empty: string): ResetRow => ({
    kind,
    done: set.length > 0 && detected(set) === set.length,
    disabled: !fullDone || set.length === 0,
    status: set.length === 0 ? empty : t.calibrate.detectedOf(detected(set), set.length),
  });
  const rows: ResetRow[] = [
    { kind: 'full', done: fullDone, disabled: nothingAssigned, status: t.calibrate.calibratedOf(calibrated, assigned.length) },
    setRow('mounting', mounting, t.calibrate.noCompatible),
    setRow('foot_mounting', feet, t.calibrate.noFeet),
    { kind: 'yaw', done: false, disabled: !fullDone, status: t.calibrate.instant },
  ];
  const first = rows.slice(0, 3).find((r) => !r.done && !r.disabled);
  const highlighted = first ? first.kind : nothingAssigned || !fullDone ? 'full' : null;
  return { assigned, rows, highlighted, fullDone, nothingAssigned, headPresent: assigned.some((tr) => tr.role === 'head') };
}

export const DRIFT_KEEP = 120;
export const DRIFT_PERIOD_MS = 5000;

/** The next drift history: active assigned trackers append their correction; the others drop out. */
export function nextDriftHistory(old: ReadonlyMap<number, readonly number[]>, trackers: readonly TrackerView[]): Map<number, number[]> {
  const next = new Map<number, number[]>();
  for (const tr of trackers) {
    if (!tr.active || tr.role === 'generic') continue;
    next.set(tr.id, [...(old.get(tr.id) ?? []), tr.drift_correction].slice(-DRIFT_KEEP));
  }
  return next;
}

export const GRAPH_W = 160;
export const GRAPH_H = 28;

/** The graph's scale (never under ±2°) and its points, or no points with fewer than two values. */
export function driftGraph(values: readonly number[]): { range: number; points: [number, number][] } {
  const range = Math.max(2, ...values.map(Math.abs));
  if (values.length < 2) return { range, points: [] };
  const step = GRAPH_W / Math.max(1, values.length - 1);
  return { range, points: values.map((v, i) => [i * step, GRAPH_H / 2 - (v / range) * 12]) };
}

/** One decimal with its sign: plus for 0 or more, judged on the rounded digits, so -0.04 reads "+0.0°". */
export function signedDegrees(v: number): string {
  const digits = Math.abs(v).toFixed(1);
  return `${v < 0 && Number(digits) !== 0 ? '-' : '+'}${digits}°`;
}

export const tapStrengthText = (threshold: number) => `${threshold.toFixed(0)} m/s²`;
export const tapWindowText = (ms: number) => `${(ms / 1000).toFixed(1)} s`;
export const amountText = (amount: number) => `${Math.round(amount * 100)} %`;

export interface ResetFlowDeps {
  t: Texts;
  send: (command: Command) => void;
  openCountdown: (request: CountdownRequest) => void;
  /** Runs `fn` after `ms`; returns the cancel. */
  later: (fn: () => void, ms: number) => () => void;
}

export const FEET_GAP_MS = 600;

/**
 * Starts the reset flow for `kind`: "yaw" at once, the others after their countdown; the feet
 * twice, the second countdown 600 ms after the first reset. Returns the function that stops a
 * pending second countdown (the screen calls it when left).
 */
export function startReset(kind: ResetKind, deps: ResetFlowDeps): () => void {
  const { t, send, openCountdown } = deps;
  const reset = () => send({ type: 'reset', kind });
  if (kind === 'yaw') {
    reset();
    return () => {};
  }
  if (kind !== 'foot_mounting') {
    openCountdown({
      title: t.resets[kind].title.toUpperCase(),
      illustration: kind,
      instruction: t.resets[kind].instruction,
      seconds: RESET_SECONDS[kind],
      onDone: reset,
    });
    return () => {};
  }
  let cancelSecond = () => {};
  const sides = t.resets.footSides;
  openCountdown({
    title: `${t.resets.foot_mounting.title} · ${sides.left.title}`.toUpperCase(),
    illustration: 'foot_mounting',
    instruction: sides.left.instruction,
    seconds: RESET_SECONDS.foot_mounting,
    onDone: () => {
      reset();
      cancelSecond = deps.later(
        () =>
          openCountdown({
            title: sides.right.title.toUpperCase(),
            illustration: 'foot_mounting_right',
            instruction: sides.right.instruction,
            seconds: RESET_SECONDS.foot_mounting,
            onDone: reset,
          }),
        FEET_GAP_MS,
      );
    },
  });
  return () => cancelSecond();
}
