// Rules of the Games and Your body tabs: the driver registration line, the smoothing text, the
// automatic measurements' tiles and rows.
import type { Texts } from '../../i18n/prepare';
import type { DevicesView, MarkKind, MeasureKind, StateMessage } from '../../store/types';

export function registrationLine(t: Texts, state: StateMessage): { tone: 'ok' | 'warn'; text: string } | null {
  const d = state.driver_install;
  if (!d) return null;
  const lines = t.settings.steamvr.driver;
  switch (d.status) {
    case 'registered':
      return { tone: 'ok', text: lines.registered };
    case 'added':
      return { tone: 'ok', text: Array.isArray(d.replaced) && d.replaced.length > 0 ? lines.replaced : lines.added };
    case 'steam_vr_missing':
      return { tone: 'warn', text: lines.missing };
    case 'failed':
      return { tone: 'warn', text: lines.failed(d.message) };
    default:
      return null;
  }
}

export function smoothingText(t: Texts, ms: number): string {
  return ms === 0 ? t.settings.steamvr.smoothingOff : `${ms} ms`;
}

/** The OSC editor's changes as sent: the address trimmed, the port as typed (empty counts as 0). */
export function oscEdit(address: string, port: string): { address: string; port: number } {
  const n = port.trim() === '' ? 0 : Number(port);
  return { address: address.trim(), port: Number.isFinite(n) ? n : 0 };
}

const cm = (m: number) => (m * 100).toFixed(1);

export type MeasureRowId = 'floor' | 'height' | 'arms' | MarkKind;

export interface MeasureRow {
  id: MeasureRowId;
  number: string;
  illustration: string;
  disabled: boolean;
  busy: boolean;
  command: { type: 'measure_floor' } | { type: 'measure_height' } | { type: 'measure_arms' } | { type: 'measure_mark'; mark: MarkKind };
}

export interface MeasureView {
  ready: boolean;
  needsSteamvr: boolean;
  headset: string | null;
  floor: { text: string; off: boolean };
  controllers: number;
  lowest: string | null;
  rows: MeasureRow[];
}

function measuringIs(m: MeasureKind | null, id: MeasureRowId): boolean {
  if (m === null) return false;
  return typeof m === 'string' ? m === id : m.mark === id;
}

export function measureView(state: StateMessage, devices: DevicesView): MeasureView {
  const ready = state.settings.steamvr.enabled && state.links.steamvr_connected;
  const hmd = devices.hmd;
  const floor = state.settings.floor_offset;
  const n = devices.controllers.length;
  const lowest = n > 0 ? Math.min(...devices.controllers.map((c) => c.position[1])) : null;
  const row = (id: MeasureRowId, number: string, illustration: string, disabled: boolean, command: MeasureRow['command']): MeasureRow => ({
    id,
    number,
    illustration,
    disabled,
    busy: measuringIs(devices.measuring, id),
    command,
  });
  const markOff = !ready || !hmd || n === 0;
  return {
    ready,
    needsSteamvr: !ready || !hmd,
    headset: hmd ? (hmd[1] - floor).toFixed(2) : null,
    floor: { text: `${floor >= 0 ? '+' : ''}${cm(floor)}`, off: Math.abs(floor) > 0.05 },
    controllers: n,
    lowest: lowest === null ? null : cm(lowest),
    rows: [
      row('floor', '01', 'floor', !ready || n === 0, { type: 'measure_floor' }),
      row('height', '02', 'headset', !ready || !hmd, { type: 'measure_height' }),
      row('arms', '03', 'tpose', !ready || n !== 2, { type: 'measure_arms' }),
      row('knee', '04', 'headset', markOff, { type: 'measure_mark', mark: 'knee' }),
      row('hip', '05', 'headset', markOff, { type: 'measure_mark', mark: 'hip' }),
      row('shoulder', '06', 'headset', markOff, { type: 'measure_mark', mark: 'shoulder' }),
    ],
  };
}

/** A mark row's "when" text. */
export function markWhen(t: Texts, devices: DevicesView, mark: MarkKind): string {
  const v = devices.marks[mark];
  return typeof v === 'number' ? t.settings.auto.marks.measured(Math.round(v * 100)) : t.settings.auto.marks.when;
}
