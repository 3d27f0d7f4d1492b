// Rules about single trackers shared by the screens: role groups, set-up sizes, the battery, signal
// and radio-slot indicators, the card's status line, the technical data and the mounting angle's
// local value.
import type { Texts } from '../../i18n/prepare';
import type { DeviceView, FirmwareView, RadioView, TrackerRole, TrackerView } from '../../store/types';
import { ownerOfAddress } from '../../radio';

export type GroupId = 'torso' | 'leftLeg' | 'rightLeg' | 'leftArm' | 'rightArm';
export type ShortKey = keyof Texts['groups']['short'];

/** The role groups in grid order; each role with the key of its short text. */
export const ROLE_GROUPS: readonly { id: GroupId; roles: readonly (readonly [TrackerRole, ShortKey])[] }[] = [
  {
    id: 'torso',
    roles: [
      ['head', 'head'],
      ['neck', 'neck'],
      ['upper_chest', 'upperChest'],
      ['chest', 'chest'],
      ['waist', 'waist'],
      ['hip', 'hip'],
    ],
  },
  {
    id: 'leftLeg',
    roles: [
      ['left_knee', 'knee'],
      ['left_ankle', 'ankle'],
      ['left_foot', 'foot'],
    ],
  },
  {
    id: 'rightLeg',
    roles: [
      ['right_knee', 'knee'],
      ['right_ankle', 'ankle'],
      ['right_foot', 'foot'],
    ],
  },
  {
    id: 'leftArm',
    roles: [
      ['left_shoulder', 'shoulder'],
      ['left_elbow', 'elbow'],
      ['left_hand', 'forearm'],
      ['left_wrist', 'hand'],
    ],
  },
  {
    id: 'rightArm',
    roles: [
      ['right_shoulder', 'shoulder'],
      ['right_elbow', 'elbow'],
      ['right_hand', 'forearm'],
      ['right_wrist', 'hand'],
    ],
  },
];

export const ALL_ROLES: readonly TrackerRole[] = ROLE_GROUPS.flatMap((g) => g.roles.map(([r]) => r));

/** "Left leg · Thigh": the group text and the role's short text. */
export function roleOptionText(t: Texts, role: TrackerRole): string {
  for (const g of ROLE_GROUPS) {
    const entry = g.roles.find(([r]) => r === role);
    if (entry) return `${t.groups[g.id]} · ${t.groups.short[entry[1]]}`;
  }
  return t.common.unassigned;
}

export type Tone = 'faint' | 'pink' | 'amber' | 'green';

export function batteryTone(level: number | null): Tone {
  if (level === null) return 'faint';
  if (level <= 15) return 'pink';
  if (level <= 35) return 'amber';
  return 'green';
}

export function signalBars(rssi: number | null): number {
  if (rssi === null) return 0;
  if (rssi > -55) return 4;
  if (rssi > -65) return 3;
  if (rssi > -75) return 2;
  return 1;
}

/** The slot text on time, or the adjusting text. */
export function slotText(t: Texts, radio: RadioView): string {
  return radio.synced ? t.tracker.slotSynced(radio.slot + 1, radio.slots, radio.late_per_s) : t.tracker.slotSyncing(radio.slot_error_us);
}

export function slotBadge(t: Texts, radio: RadioView): { text: string; tone: Tone; tooltip: string } {
  const late = radio.late_per_s >= 1;
  return {
    text: `${radio.slot + 1}/${radio.slots}${late ? ` !${Math.round(radio.late_per_s)}` : ''}`,
    tone: late ? 'pink' : radio.synced ? 'green' : 'amber',
    tooltip: slotText(t, radio),
  };
}

/** The card's second line. */
export type CardStatus =
  | { kind: 'fault'; label: string; hint: string }
  | { kind: 'unassigned' }
  | { kind: 'role'; text: string; calibrated: boolean; reference: string | null; referenceHint: string }
  | { kind: 'pairing' }
  | { kind: 'noSignal' };

export function cardStatus(t: Texts, tracker: TrackerView, pairing: boolean): CardStatus {
  if (!tracker.active) return { kind: pairing ? 'pairing' : 'noSignal' };
  const f = tracker.faults[0];
  if (f) return { kind: 'fault', label: t.tracker.faults[f].label, hint: t.tracker.faults[f].hint };
  if (tracker.role === 'generic') return { kind: 'unassigned' };
  return {
    kind: 'role',
    text: t.roles[tracker.role],
    calibrated: tracker.calibrated,
    reference: tracker.reference === 'headset' ? t.common.refHeadset : tracker.reference === 'controller' ? t.common.refController : null,
    referenceHint: t.common.referenceHint(tracker.drift_correction.toFixed(1)),
  };
}

/** The card's green sensor line: only for a recent calibration of an active tracker without faults. */
export function cardSensorLine(t: Texts, tracker: TrackerView): string | null {
  const cal = tracker.sensor_calibration;
  if (!tracker.active || tracker.faults.length > 0 || !cal || cal.seconds_ago === null || cal.seconds_ago >= 60) return null;
  return `${t.tracker.sensorCalibrated} · ${t.tracker.ago(cal.seconds_ago)}`;
}

/** The details dialog's technical rows in order; a missing value or 0 leaves its row out. */
export function technicalRows(t: Texts, tr: TrackerView): [string, string][] {
  const rows: [string, string | null][] = [
    [t.tracker.firmware, tr.firmware || null],
    [t.tracker.voltage, tr.voltage ? `${tr.voltage.toFixed(2)} V` : null],
    [t.tracker.temperature, tr.temperature ? `${tr.temperature.toFixed(0)} °C` : null],
    [t.tracker.signal, tr.rssi ? `${tr.rssi} dBm` : null],
    [t.tracker.slot, tr.radio ? slotText(t, tr.radio) : null],
    [t.tracker.collisions, tr.radio && tr.radio.late_total ? t.tracker.collisionsValue(tr.radio.late_total) : null],
    [
      t.tracker.learned,
      Math.abs(tr.learned_mounting[0]) >= 0.5 || Math.abs(tr.learned_mounting[1]) >= 0.5
        ? t.tracker.learnedValue(tr.learned_mounting[0], tr.learned_mounting[1])
        : null,
    ],
    [t.tracker.mac, tr.mac || null],
  ];
  return rows.filter((r): r is [string, string] => r[1] !== null);
}

export const MOUNTING_PRESETS = [
  ['back', 0],
  ['front', 180],
  ['left', 90],
  ['right', -90],
] as const;

/**
 * The mounting control's local value: a value the user set is shown only while the server's rounded
 * angle is still the one that was shown when it was set.
 */
export interface LocalAngle {
  value: number;
  /** The server's rounded angle when the user set `value`. */
  base: number;
}

export function shownAngle(serverAngle: number, local: LocalAngle | null): number {
  const rounded = Math.round(serverAngle);
  return local && local.base === rounded ? local.value : rounded;
}

/** The receiver entry from which a tracker can be removed, and whether it has any stored entry. */
export function removal(
  firmware: FirmwareView | null,
  tracker: TrackerView,
  trackers: readonly TrackerView[],
): { address: string | null; stored: boolean; busy: boolean } {
  const entries: { address: string; receiver: DeviceView }[] = [];
  for (const d of firmware?.devices ?? []) {
    if (d.kind !== 'receiver') continue;
    for (const a of d.stored ?? []) if (ownerOfAddress(a, trackers)?.id === tracker.id) entries.push({ address: a, receiver: d });
  }
  const removable = entries.find((e) => e.receiver.can_forget);
  const pairing = firmware?.pairing;
  const busy = !!firmware?.job || (!!pairing && pairing.stage !== 'done' && pairing.stage !== 'failed');
  return { address: removable?.address ?? null, stored: entries.length > 0, busy };
}
