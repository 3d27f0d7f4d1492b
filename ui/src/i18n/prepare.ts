// Turns a text table into the form screens read: the `templates` group becomes operations
// installed at their dotted paths ("tracker.ago" → texts.tracker.ago(seconds)).
import type { TextTable } from './en';

type Value = string | number;
type Templates = TextTable['templates'];

/** Replaces every {name} whose name is in `values` by the value's text form; others stay as written. */
export function fill(text: string, values: Record<string, Value>): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}

export interface TemplateOps {
  common: { tracker(n: Value): string; trackerShort(n: Value): string; referenceHint(deg: Value): string };
  sidebar: { updateAvailable(version: string): string; vrchat: { port(port: Value): string } };
  connect: { offline(n: Value): string; unpaired(n: Value): string };
  tracker: {
    learnedValue(heading: number, around: number): string;
    signalDbm(dbm: Value): string;
    slotSynced(slot: Value, slots: Value, late: number): string;
    slotSyncing(errorUs: number): string;
    collisionsValue(n: Value): string;
    ago(seconds: number | null): string;
  };
  mountings: { read(deg: Value, tilt: Value): string };
  assign: { setupHint(assigned: Value, active: Value): string; moveYour(part: string): string };
  calibrate: {
    calibratedOf(n: Value, total: Value): string;
    detectedOf(n: Value, total: Value): string;
    latencyMeasured(ms: Value): string;
  };
  live: { osc: { sending(addr: string, port: Value): string }; publishing(n: Value): string };
  settings: {
    steamvr: { driver: { failed(why: string): string } };
    auto: { marks: { measured(cm: Value): string } };
    bodyFit: { applied(n: Value, cm: Value): string };
  };
}

type Merge<A, B> = {
  [K in keyof A | keyof B]: K extends keyof B
    ? K extends keyof A
      ? B[K] extends (...args: never[]) => unknown
        ? B[K]
        : Merge<A[K], B[K]>
      : B[K]
    : K extends keyof A
      ? A[K]
      : never;
};

/** A prepared table: the fixed texts with the template operations in place. */
export type Texts = Merge<Omit<TextTable, 'templates'>, TemplateOps>;

/** "tracker.ago": five texts by age; seconds round down to a multiple of 5, minutes and hours to whole ones. */
function ago(t: Templates, seconds: number | null): string {
  if (seconds === null) return t['tracker.agoLong'];
  if (seconds < 5) return t['tracker.agoNow'];
  if (seconds < 60) return fill(t['tracker.agoSeconds'], { n: Math.floor(seconds / 5) * 5 });
  if (seconds < 3600) return fill(t['tracker.agoMinutes'], { n: Math.floor(seconds / 60) });
  return fill(t['tracker.agoHours'], { n: Math.floor(seconds / 3600) });
}

type Op = (t: Templates) => (...args: never[]) => string;
const OPS: Record<string, Op> = {
  'common.tracker': (t) => (n: Value) => fill(t['common.tracker'], { n }),
  'common.trackerShort': (t) => (n: Value) => fill(t['common.trackerShort'], { n }),
  'common.referenceHint': (t) => (deg: Value) => fill(t['common.referenceHint'], { deg }),
  'sidebar.updateAvailable': (t) => (version: string) => fill(t['sidebar.updateAvailable'], { version }),
  'sidebar.vrchat.port': (t) => (port: Value) => fill(t['sidebar.vrchat.port'], { port }),
  'connect.offline': (t) => (n: Value) => fill(t['connect.offline'], { n }),
  'connect.unpaired': (t) => (n: Value) => fill(t['connect.unpaired'], { n }),
  'tracker.learnedValue': (t) => (heading: number, around: number) =>
    fill(t['tracker.learnedValue'], { heading: Math.round(heading), around: Math.round(around) }),
  'tracker.signalDbm': (t) => (dbm: Value) => fill(t['tracker.signalDbm'], { dbm }),
  'tracker.slotSynced': (t) => (slot: Value, slots: Value, late: number) =>
    fill(t['tracker.slotSynced'], { slot, slots }) +
    (late >= 1 ? fill(t['tracker.slotSyncedLate'], { late: Math.round(late) }) : ''),
  'tracker.slotSyncing': (t) => (errorUs: number) =>
    fill(t['tracker.slotSyncing'], { error: errorUs > 0 ? `+${errorUs}` : String(errorUs) }),
  'tracker.collisionsValue': (t) => (n: Value) => fill(t['tracker.collisionsValue'], { n }),
  'tracker.ago': (t) => (seconds: number | null) => ago(t, seconds),
  'mountings.read': (t) => (deg: Value, tilt: Value) => fill(t['mountings.read'], { deg, tilt }),
  'assign.setupHint': (t) => (assigned: Value, active: Value) => fill(t['assign.setupHint'], { assigned, active }),
  'assign.moveYour': (t) => (part: string) => fill(t['assign.moveYour'], { part }),
  'calibrate.calibratedOf': (t) => (n: Value, total: Value) => fill(t['calibrate.calibratedOf'], { n, total }),
  'calibrate.detectedOf': (t) => (n: Value, total: Value) => fill(t['calibrate.detectedOf'], { n, total }),
  'calibrate.latencyMeasured': (t) => (ms: Value) => fill(t['calibrate.latencyMeasured'], { ms }),
  'live.osc.sending': (t) => (addr: string, port: Value) => fill(t['live.osc.sending'], { addr, port }),
  'live.publishing': (t) => (n: Value) => fill(t['live.publishing'], { n }),
  'settings.steamvr.driver.failed': (t) => (why: string) => fill(t['settings.steamvr.driver.failed'], { why }),
  'settings.auto.marks.measured': (t) => (cm: Value) => fill(t['settings.auto.marks.measured'], { cm }),
  'settings.bodyFit.applied': (t) => (n: Value, cm: Value) => fill(t['settings.bodyFit.applied'], { n, cm }),
};

/** Prepares a table once: a deep copy without `templates`, with every operation installed. */
export function prepare(table: TextTable): Texts {
  const { templates, ...fixed } = structuredClone(table);
  const root = fixed as unknown as Record<string, unknown>;
  for (const [path, op] of Object.entries(OPS)) {
    const parts = path.split('.');
    let node = root;
    for (const part of parts.slice(0, -1)) node = (node[part] ??= {}) as Record<string, unknown>;
    node[parts[parts.length - 1]!] = op(templates);
  }
  return fixed as unknown as Texts;
}
