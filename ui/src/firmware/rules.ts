// The firmware dialogs' decisions, kept apart from drawing: which one dialog is on screen, the keys
// under which an offer is put off, a job's per cent, the texts a job, a batch or a card row shows.
// Everything is read from the firmware view; the page never works out a device's status itself.
import type { DeviceView, FirmwareView, JobFailure, JobView, PairingView, RecoveryView } from '../store/types';

/** A missing version is written like this wherever one is shown. */
export const NO_VERSION = '?';
export const shownVersion = (v: string | null | undefined): string => v ?? NO_VERSION;

/** Replaces the first occurrence of each {name} whose name is in `values`; the rest stays as written. */
export function place(text: string, values: Record<string, string | number>): string {
  let out = text;
  for (const [name, value] of Object.entries(values)) out = out.replace(`{${name}}`, () => String(value));
  return out;
}

// ----- derived lists -----

export const pendingUpdates = (fw: FirmwareView): DeviceView[] =>
  fw.enabled ? fw.devices.filter((d) => d.status === 'update' && d.dock !== true) : [];

export const pendingDockUpdates = (fw: FirmwareView): DeviceView[] =>
  fw.enabled ? fw.devices.filter((d) => d.status === 'update' && d.dock === true) : [];

/** Trackers that say they are not paired (`paired` exactly false), whether or not checks are on. */
export const unpairedTrackers = (fw: FirmwareView): DeviceView[] =>
  fw.devices.filter((d) => d.kind === 'tracker' && d.paired === false);

export const isBusy = (fw: FirmwareView | null): boolean => fw !== null && (fw.job !== null || fw.batch.length > 0);

// ----- offer keys: what "Later" hides -----
// A device offer names the published version, so a newer one offers again; the dock offer names the
// whole set, so a change in it offers again; the pairing offer names the address as received.

export const deviceKey = (d: DeviceView): string => JSON.stringify(['device', d.id, d.latest]);
export const recoveryKey = (r: RecoveryView): string => JSON.stringify(['recovery', r.id]);
export const dockOfferKey = (devices: readonly DeviceView[]): string => JSON.stringify(['dock', ...devices.map(deviceKey)]);
export const pairingOfferKey = (d: DeviceView): string => JSON.stringify(['pairing', d.id, d.address ?? null]);

// ----- the chooser -----

export type DialogChoice =
  | { kind: 'job'; job: JobView }
  | { kind: 'batch'; jobs: JobView[] }
  | { kind: 'pairing'; pairing: PairingView }
  | { kind: 'recovery'; entry: RecoveryView; key: string }
  | { kind: 'offer'; device: DeviceView; key: string }
  | { kind: 'dockOffer'; devices: DeviceView[]; key: string }
  | { kind: 'confirm'; device: DeviceView; key: string }
  | { kind: 'pairingOffer'; device: DeviceView; key: string };

/**
 * The one firmware or pairing dialog to show, or null. Running work comes first, then (with checks
 * on) what can be put off: a recovery only once the firmware notice was clicked, an update, the
 * dock offer, a confirmation; the pairing offer last, with checks on or off.
 */
export function chooseDialog(fw: FirmwareView | null, hidden: ReadonlySet<string>, asked: boolean): DialogChoice | null {
  if (!fw) return null;
  if (fw.job) return { kind: 'job', job: fw.job };
  if (fw.batch.length > 0) return { kind: 'batch', jobs: fw.batch };
  if (fw.pairing) return { kind: 'pairing', pairing: fw.pairing };
  if (fw.enabled) {
    if (asked) {
      const entry = fw.recovery.find((r) => !hidden.has(recoveryKey(r)));
      if (entry) return { kind: 'recovery', entry, key: recoveryKey(entry) };
    }
    const device = pendingUpdates(fw).find((d) => !hidden.has(deviceKey(d)));
    if (device) return { kind: 'offer', device, key: deviceKey(device) };
    const dock = pendingDockUpdates(fw);
    if (dock.length > 0 && !hidden.has(dockOfferKey(dock))) return { kind: 'dockOffer', devices: dock, key: dockOfferKey(dock) };
    const unconfirmed = fw.devices.find((d) => d.status === 'unconfirmed' && !hidden.has(deviceKey(d)));
    if (unconfirmed) return { kind: 'confirm', device: unconfirmed, key: deviceKey(unconfirmed) };
  }
  const unpaired = unpairedTrackers(fw).find((d) => !hidden.has(pairingOfferKey(d)));
  if (unpaired) return { kind: 'pairingOffer', device: unpaired, key: pairingOfferKey(unpaired) };
  return null;
}

// ----- jobs -----

const STAGES = ['downloading', 'bootloader', 'writing', 'restarting'] as const;

/** A job's per cent: each of the four stages is a quarter; a stage without its own progress counts half. */
export function jobPercent(job: Pick<JobView, 'stage' | 'progress'>): number {
  if (job.stage === 'done') return 100;
  const i = Math.max(0, STAGES.indexOf(job.stage as (typeof STAGES)[number]));
  const measured = job.stage === 'downloading' || job.stage === 'writing';
  const f = measured ? Math.min(1, Math.max(0, Number.isFinite(job.progress) ? job.progress : 0)) : 0.5;
  return Math.floor(((i + f) / 4) * 100 + 0.5);
}

export type DriverText = 'offered' | 'installing' | 'installed' | 'replug' | 'failed';

/** The driver line of a failed job: "installed" without a retry asks to replug instead. */
export function driverText(job: Pick<JobView, 'driver' | 'retry'>): DriverText | null {
  if (job.driver === null) return null;
  if (job.driver === 'installed' && job.retry === null) return 'replug';
  return job.driver;
}

/** The buttons of a failed job after "Close", in order; the first one takes the initial focus. */
export function failedJobActions(job: Pick<JobView, 'driver' | 'retry'>): { driver: 'enabled' | 'disabled' | null; retry: boolean } {
  const d = job.driver;
  const driver = d === 'offered' || d === 'failed' ? 'enabled' : d === 'installing' ? 'disabled' : null;
  return { driver, retry: job.retry !== null };
}

export const DOCK_FAILURES = ['console', 'bootloader', 'write', 'not_back', 'version'] as const;

/** Which table a failure text comes from: the dock's own for some codes in a batch, else the general one. */
export function failureText(failure: JobFailure | null, inDock: boolean): { table: 'dock' | 'general'; code: string } {
  const code = failure ?? 'unavailable';
  const dock = inDock && (DOCK_FAILURES as readonly string[]).includes(code);
  return { table: dock ? 'dock' : 'general', code };
}

export interface BatchSummary {
  done: number;
  failed: number;
  count: number;
  running: boolean;
  /** At least one failed job can be retried. */
  retry: boolean;
}

export function batchSummary(jobs: readonly JobView[]): BatchSummary {
  const done = jobs.filter((j) => j.stage === 'done').length;
  const failedJobs = jobs.filter((j) => j.stage === 'failed');
  return {
    done,
    failed: failedJobs.length,
    count: jobs.length,
    running: done + failedJobs.length < jobs.length,
    retry: failedJobs.some((j) => j.retry !== null),
  };
}

/** A batch row's bar: a failed job's is full and amber. */
export function batchBar(job: JobView): { percent: number; tone: 'cyan' | 'amber' } {
  return job.stage === 'failed' ? { percent: 100, tone: 'amber' } : { percent: jobPercent(job), tone: 'cyan' };
}

// ----- recovery -----

export const UF2_CHOICES = ['tracker_lsm6dsv', 'tracker_icm45686', 'receiver_promicro'] as const;
export type RecoveryChoice = (typeof UF2_CHOICES)[number] | 'receiver_holyiot';

/** The image kinds a waiting device can be given: three for a UF2 drive, the receiver's for the rest. */
export const recoveryChoices = (r: Pick<RecoveryView, 'bootloader'>): RecoveryChoice[] =>
  r.bootloader === 'uf2' ? [...UF2_CHOICES] : ['receiver_holyiot'];

// ----- the cards -----

export type StatusText = 'update' | 'up_to_date' | 'unknown' | 'noStore' | 'unsupported' | 'unconfirmed' | 'unpublished';

/**
 * A card row's status text. A USB device that answers with a version while the published list is
 * missing "could not be checked"; in the dock "unknown" always reads "not answering yet".
 */
export function statusText(fw: Pick<FirmwareView, 'latest'>, d: DeviceView): StatusText {
  if (d.status === 'unknown' && d.dock !== true && d.version !== null && fw.latest === null) return 'noStore';
  return d.status;
}

export const usbDevices = (fw: FirmwareView): DeviceView[] => fw.devices.filter((d) => d.dock !== true);
export const dockDevices = (fw: FirmwareView): DeviceView[] => fw.devices.filter((d) => d.dock === true);

/** The dock devices a "Re-update all" would reinstall; the button shows only with more than one. */
export function reinstallAllDevices(fw: FirmwareView): DeviceView[] {
  const upToDate = dockDevices(fw).filter((d) => d.status === 'up_to_date');
  return upToDate.length > 1 ? upToDate : [];
}
