// The shell's small decisions, kept apart from drawing: which sidebar banners show, what the output
// rows say, and whether the page counts as fresh for the welcome dialog.
import type { FirmwareView, StateMessage, TrackerView } from '../store/types';

export type FirmwareNotice = 'available' | 'recovery' | 'unpaired';

/** The firmware banner's reason, the first that applies, or null for none. */
export function firmwareNotice(fw: FirmwareView | null): FirmwareNotice | null {
  if (!fw) return null;
  if (fw.enabled && fw.devices.some((d) => d.status === 'update')) return 'available';
  const jobRunning = fw.job !== null && fw.job.stage !== 'done' && fw.job.stage !== 'failed';
  if (fw.enabled && !jobRunning && fw.recovery.length > 0) return 'recovery';
  if (fw.devices.some((d) => d.kind === 'tracker' && d.paired === false)) return 'unpaired';
  return null;
}

/** Dock cradles come as serial ports; fewer than this many is taken for other devices. */
export const DOCK_MIN_PORTS = 4;

export function dockNotice(fw: FirmwareView | null, asked: boolean): boolean {
  return !asked && !!fw?.enabled && !!fw.dock && !fw.dock.enabled && fw.dock.ports >= DOCK_MIN_PORTS;
}

export type RowTone = 'ok' | 'warn' | 'error' | 'off';
export interface OutputRows {
  steamvr: { tone: RowTone; status: 'connected' | 'noHmd' | 'noDriver' | 'off' };
  osc: { tone: RowTone; status: 'error' | 'port' | 'off'; port: number };
}

export function outputRows(state: StateMessage | null): OutputRows {
  if (!state) return { steamvr: { tone: 'off', status: 'off' }, osc: { tone: 'off', status: 'off', port: 0 } };
  const { steamvr, osc } = state.settings;
  const sv: OutputRows['steamvr'] = !steamvr.enabled
    ? { tone: 'off', status: 'off' }
    : !state.links.steamvr_connected
      ? { tone: 'warn', status: 'noDriver' }
      : { tone: 'ok', status: state.links.hmd ? 'connected' : 'noHmd' };
  const o: OutputRows['osc'] = !osc.enabled
    ? { tone: 'off', status: 'off', port: osc.port }
    : state.osc_error
      ? { tone: 'error', status: 'error', port: osc.port }
      : { tone: 'ok', status: 'port', port: osc.port };
  return { steamvr: sv, osc: o };
}

/** Fresh: a "state" is here and no tracker of the sampled list has a body role yet. */
export function welcomeFresh(state: StateMessage | null, trackers: readonly TrackerView[]): boolean {
  return state !== null && trackers.every((t) => t.role === 'generic');
}
