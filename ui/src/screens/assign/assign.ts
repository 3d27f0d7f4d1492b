// The Assign screen's rules: the set-up size, covered roles, holders and the shown roles.
import type { SetupSize } from '../../storage';
import type { TrackerRole, TrackerView } from '../../store/types';
import { ALL_ROLES } from '../tracker/tracker';

const EIGHT: readonly TrackerRole[] = [
  'chest',
  'waist',
  'left_knee',
  'right_knee',
  'left_ankle',
  'right_ankle',
  'left_foot',
  'right_foot',
];

export const SETUP_SIZES: readonly (readonly [SetupSize, readonly TrackerRole[]])[] = [
  ['6', EIGHT.slice(0, 6)],
  ['8', EIGHT],
  ['10', [...EIGHT, 'left_elbow', 'right_elbow']],
  ['20', ALL_ROLES],
];

export function sizeRoles(size: SetupSize): readonly TrackerRole[] {
  return SETUP_SIZES.find(([id]) => id === size)![1];
}

export interface AssignView {
  active: TrackerView[];
  unassigned: TrackerView[];
  assigned: number;
  size: SetupSize;
  covered: number;
  shownRoles: TrackerRole[];
  /** Role → its holder: the last tracker in the list with that role. */
  holders: Map<TrackerRole, TrackerView>;
}

export function assignView(trackers: readonly TrackerView[], chosen: SetupSize | null): AssignView {
  const active = trackers.filter((t) => t.active);
  const unassigned = active.filter((t) => t.role === 'generic');
  const holders = new Map<TrackerRole, TrackerView>();
  for (const t of trackers) if (t.role !== 'generic') holders.set(t.role, t);
  const n = Math.max(active.length, trackers.filter((t) => t.role !== 'generic').length);
  const size = chosen ?? SETUP_SIZES.find(([, roles]) => roles.length >= n)?.[0] ?? '20';
  const roles = sizeRoles(size);
  const extra = ALL_ROLES.filter((r) => !roles.includes(r) && holders.has(r));
  return {
    active,
    unassigned,
    assigned: active.length - unassigned.length,
    size,
    covered: roles.filter((r) => holders.has(r)).length,
    shownRoles: [...roles, ...extra],
    holders,
  };
}

export const PROFILE_NAME_MAX = 40;

/** The name to save: trimmed; null when nothing is left. */
export function profileName(typed: string): string | null {
  const name = typed.trim().slice(0, PROFILE_NAME_MAX);
  return name === '' ? null : name;
}
