import { describe, expect, it } from 'vitest';
import type { FirmwareView, JobView, PairingView } from '../store/types';
import { firmwareDevice, firmwareJob, firmwareView } from '../testing/fixtures';
import {
  batchBar,
  batchSummary,
  chooseDialog,
  deviceKey,
  dockOfferKey,
  driverText,
  failedJobActions,
  failureText,
  jobPercent,
  pairingOfferKey,
  pendingDockUpdates,
  place,
  recoveryChoices,
  recoveryKey,
  reinstallAllDevices,
  statusText,
} from './rules';

const device = firmwareDevice;
const job = firmwareJob;
const view = firmwareView;

const pairing: PairingView = {
  tracker: 'T',
  receiver: 'R',
  stage: 'listening',
  failure: null,
  detail: null,
  seconds_left: 30,
  added: [],
  tracker_id: null,
  old_firmware: false,
};

const usb = device('USB1');
const cradleA = device('COM7', { dock: true });
const cradleB = device('COM8', { dock: true });
const unconfirmed = device('USB2', { status: 'unconfirmed' });
const unpaired = device('USB3', { status: 'up_to_date', paired: false, address: 'aa' });
const uf2 = { id: 'E:', bootloader: 'uf2' as const, label: 'UF2 drive' };

/** The kind (and device or entry id) the chooser picks. */
function pick(fw: FirmwareView | null, hidden: string[] = [], asked = false): string | null {
  const c = chooseDialog(fw, new Set(hidden), asked);
  if (!c) return null;
  if (c.kind === 'recovery') return `recovery ${c.entry.id}`;
  if (c.kind === 'offer' || c.kind === 'confirm' || c.kind === 'pairingOffer') return `${c.kind} ${c.device.id}`;
  if (c.kind === 'dockOffer') return `dockOffer ${c.devices.map((d) => d.id).join(',')}`;
  return c.kind;
}

describe('dialog chooser', () => {
  const all = [usb, cradleA, cradleB, unconfirmed, unpaired];
  it.each([
    ['no view', null, [], false, null],
    ['nothing to offer', view(), [], false, null],
    ['a job before everything', view({ job: job(), batch: [job()], pairing, devices: all }), [], true, 'job'],
    ['a batch before pairing', view({ batch: [job()], pairing, devices: all }), [], true, 'batch'],
    ['pairing before offers', view({ pairing, devices: all, recovery: [uf2] }), [], true, 'pairing'],
    ['recovery only once asked', view({ devices: all, recovery: [uf2] }), [], false, 'offer USB1'],
    ['recovery once asked', view({ devices: all, recovery: [uf2] }), [], true, 'recovery E:'],
    ['hidden recovery moves on', view({ devices: all, recovery: [uf2] }), [recoveryKey(uf2)], true, 'offer USB1'],
    ['the dock offer after USB', view({ devices: all }), [deviceKey(usb)], false, 'dockOffer COM7,COM8'],
    ['the confirmation after the dock', view({ devices: all }), [deviceKey(usb), dockOfferKey([cradleA, cradleB])], false, 'confirm USB2'],
    [
      'the pairing offer last',
      view({ devices: all }),
      [deviceKey(usb), dockOfferKey([cradleA, cradleB]), deviceKey(unconfirmed)],
      false,
      'pairingOffer USB3',
    ],
    ['checks off: no offer, but the pairing offer', view({ enabled: false, devices: all, recovery: [uf2] }), [], true, 'pairingOffer USB3'],
    ['checks off: job still shown', view({ enabled: false, job: job() }), [], false, 'job'],
    ['checks off: batch still shown', view({ enabled: false, batch: [job()] }), [], false, 'batch'],
    ['checks off: pairing still shown', view({ enabled: false, pairing }), [], false, 'pairing'],
    ['paired null is no pairing offer', view({ devices: [device('X', { status: 'up_to_date' })] }), [], false, null],
    ['a receiver is never a pairing offer', view({ devices: [device('X', { kind: 'receiver', status: 'up_to_date', paired: false })] }), [], false, null],
  ])('%s', (_, fw, hidden, asked, expected) => {
    expect(pick(fw, hidden, asked)).toBe(expected);
  });

  it('"Later" on 1.2.0 hides the offer; 1.3.0 for the same device brings it back', () => {
    const hidden = [deviceKey(usb)];
    expect(pick(view({ devices: [usb] }), hidden)).toBeNull();
    expect(pick(view({ devices: [{ ...usb, latest: '1.3.0' }] }), hidden)).toBe('offer USB1');
  });

  it('the dock offer comes back when its set of devices changes', () => {
    const hidden = [dockOfferKey([cradleA])];
    expect(pick(view({ devices: [cradleA] }), hidden)).toBeNull();
    expect(pick(view({ devices: [cradleA, cradleB] }), hidden)).toBe('dockOffer COM7,COM8');
  });

  it('the pairing offer comes back with another address', () => {
    const hidden = [pairingOfferKey(unpaired)];
    expect(pick(view({ devices: [unpaired] }), hidden)).toBeNull();
    expect(pick(view({ devices: [{ ...unpaired, address: 'bb' }] }), hidden)).toBe('pairingOffer USB3');
  });

  it('pending dock updates are empty with checks off', () => {
    expect(pendingDockUpdates(view({ enabled: false, devices: [cradleA] }))).toEqual([]);
  });
});

describe('job per cent', () => {
  it.each([
    ['writing', 0.5, 63],
    ['downloading', 0, 0],
    ['downloading', 1, 25],
    ['bootloader', 0, 38],
    ['restarting', 0.9, 88],
    ['done', 0, 100],
    ['failed', 0.3, 13],
    ['writing', 7, 75],
  ] as const)('%s at %s → %s', (stage, progress, percent) => {
    expect(jobPercent({ stage, progress })).toBe(percent);
  });

  it('a failed dock row is full and amber; a running one cyan with its per cent', () => {
    expect(batchBar(job({ stage: 'failed', progress: 0.2 }))).toEqual({ percent: 100, tone: 'amber' });
    expect(batchBar(job({ stage: 'writing', progress: 0.5 }))).toEqual({ percent: 63, tone: 'cyan' });
  });
});

describe('failed job', () => {
  it.each([
    ['no driver', null, null, null, { driver: null, retry: false }],
    ['offered', 'offered', null, 'offered', { driver: 'enabled', retry: false }],
    ['installing', 'installing', null, 'installing', { driver: 'disabled', retry: false }],
    ['installed without retry → replug, no Retry', 'installed', null, 'replug', { driver: null, retry: false }],
    ['installed with retry → Retry', 'installed', 'COM9', 'installed', { driver: null, retry: true }],
    ['failed: the button comes back', 'failed', 'COM9', 'failed', { driver: 'enabled', retry: true }],
  ] as const)('%s', (_, driver, retry, text, actions) => {
    const j = job({ stage: 'failed', driver, retry });
    expect(driverText(j)).toBe(text);
    expect(failedJobActions(j)).toEqual(actions);
  });

  it.each([
    [null, false, 'general', 'unavailable'],
    ['write', false, 'general', 'write'],
    ['write', true, 'dock', 'write'],
    ['download', true, 'general', 'download'],
    [null, true, 'general', 'unavailable'],
  ] as const)('failure %s in dock %s reads from the %s table', (failure, dock, table, code) => {
    expect(failureText(failure, dock)).toEqual({ table, code });
  });
});

describe('dock batch', () => {
  const stages = (...s: JobView['stage'][]) => s.map((stage, i) => job({ device: `COM${i}`, stage }));
  it.each([
    ['running', stages('done', 'writing'), { done: 1, failed: 0, count: 2, running: true, retry: false }],
    ['all done', stages('done', 'done'), { done: 2, failed: 0, count: 2, running: false, retry: false }],
    ['one failed', stages('done', 'failed'), { done: 1, failed: 1, count: 2, running: false, retry: false }],
  ])('%s', (_, jobs, summary) => {
    expect(batchSummary(jobs)).toEqual(summary);
  });

  it('offers the retry only when a failed job has one', () => {
    expect(batchSummary([job({ stage: 'failed', retry: 'COM4' }), job({ stage: 'done' })]).retry).toBe(true);
  });
});

describe('recovery choices', () => {
  it.each([
    ['uf2', ['tracker_lsm6dsv', 'tracker_icm45686', 'receiver_promicro']],
    ['nordic', ['receiver_holyiot']],
    ['mcuboot', ['receiver_holyiot']],
  ] as const)('%s', (bootloader, choices) => {
    expect(recoveryChoices({ bootloader })).toEqual(choices);
  });
});

describe('cards', () => {
  it('"Re-update all" only with two up-to-date dock devices', () => {
    const up = (id: string) => device(id, { dock: true, status: 'up_to_date' });
    expect(reinstallAllDevices(view({ devices: [up('COM1')] }))).toEqual([]);
    expect(reinstallAllDevices(view({ devices: [up('COM1'), up('COM2'), device('USB')] })).map((d) => d.id)).toEqual(['COM1', 'COM2']);
  });

  it.each([
    ['unknown with a version and no published list', { status: 'unknown', version: '1.0.0' }, null, 'noStore'],
    ['unknown with a version and a list', { status: 'unknown', version: '1.0.0' }, { tracker: '1', receiver: '1' }, 'unknown'],
    ['unknown without a version', { status: 'unknown', version: null }, null, 'unknown'],
    ['unknown in the dock', { status: 'unknown', version: '1.0.0', dock: true }, null, 'unknown'],
    ['update', { status: 'update' }, null, 'update'],
  ] as const)('%s', (_, changes, latest, text) => {
    expect(statusText({ latest }, device('D', changes))).toBe(text);
  });

  it('places each value at its first occurrence only', () => {
    expect(place('{count} of {count} · {port}', { count: 2, port: 'COM3' })).toBe('2 of {count} · COM3');
    expect(place('a $& b {v}', { v: '$1' })).toBe('a $& b $1');
  });
});
