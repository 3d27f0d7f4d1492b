import { describe, expect, it } from 'vitest';
import { en } from '../../i18n/en';
import { prepare } from '../../i18n/prepare';
import { deviceView, firmwareView, pairingView, receiverView, stateMessage, trackerView } from '../../testing/fixtures';
import type { DeviceView, PairingView } from '../../store/types';
import {
  failureShown,
  needsPermissionHelp,
  pairButton,
  pairedLine,
  pairingBannerLine,
  pairingReceivers,
  pairingWindow,
  receiverLabel,
  receiversBusy,
  removeCommands,
  savedButMissing,
  secondsPercent,
  sentReceiver,
  shownReceiver,
  showsReceiverChoice,
  unpairedTrackers,
} from './connect';

const t = prepare(en);

describe('receivers and unpaired trackers', () => {
  it('only answering receivers with an address can pair, in list order', () => {
    const devices: DeviceView[] = [
      receiverView('A'),
      receiverView('silent', { version: null }),
      receiverView('no-address', { address: null }),
      receiverView('absent-address', { address: undefined as never }),
      deviceView('T', { address: 'a1b2c3d4e5f6' }),
      receiverView('B', { address: '0a1b2c3d4e5f' }),
    ];
    expect(pairingReceivers(firmwareView({ devices })).map((d) => d.id)).toEqual(['A', 'B']);
    expect(pairingReceivers(null)).toEqual([]);
  });

  it('a tracker is offered only when it says it is not paired', () => {
    const devices = [
      deviceView('unknown', { paired: null }),
      deviceView('paired', { paired: true }),
      deviceView('no', { paired: false }),
      receiverView('R', { paired: false }),
    ];
    expect(unpairedTrackers(firmwareView({ devices })).map((d) => d.id)).toEqual(['no']);
    expect(unpairedTrackers(null)).toEqual([]);
  });
});

describe('receiver choice', () => {
  const one = [receiverView('A')];
  const two = [receiverView('A'), receiverView('B')];
  it.each([
    ['one receiver', one, 'A', false, 'A', null],
    ['two untouched', two, null, true, 'A', null],
    ['two, the second chosen', two, 'B', true, 'B', 'B'],
    ['two, the chosen one unplugged', two, 'C', true, 'A', null],
    ['none', [], null, false, null, null],
  ] as const)('%s', (_, receivers, chosen, shown, control, sent) => {
    expect(showsReceiverChoice(receivers)).toBe(shown);
    expect(shownReceiver(receivers, chosen)).toBe(control);
    expect(sentReceiver(receivers, chosen)).toBe(sent);
  });

  it.each([
    [receiverView('A', { name: 'Dongle', address: 'a1b2c3d4e5f6', stored: ['x', 'y'] }), 'Dongle · F6:E5:D4:C3:B2:A1 · 2 trackers'],
    [receiverView('A', { name: '', stored: [] }), 'Receiver · F6:E5:D4:C3:B2:A1 · 0 trackers'],
    [receiverView('A', { name: 'Dongle', stored: null }), 'Dongle · F6:E5:D4:C3:B2:A1'],
  ])('labels %#', (receiver, label) => expect(receiverLabel(t, receiver)).toBe(label));

  it('the pair button names the first unpaired tracker, else pairs by radio', () => {
    const unpaired = [deviceView('T1', { paired: false }), deviceView('T2', { paired: false })];
    expect(pairButton(t, unpaired, 'B')).toEqual({
      label: 'Pair tracker',
      hint: 'A tracker plugged in over USB is not paired with the receiver.',
      command: { type: 'pair_start', tracker: 'T1', receiver: 'B' },
    });
    expect(pairButton(t, [], null)).toMatchObject({ label: 'Pair trackers', command: { tracker: null, receiver: null } });
  });
});

describe('Connect screen lines', () => {
  it('saved but missing: settings ids without a tracker plus parked entries, only while connected', () => {
    const state = stateMessage({
      settings: {
        trackers: { 0: { role: 'chest', name: '', mac: null }, 1: { role: 'waist', name: '', mac: null }, 7: { role: 'generic', name: '', mac: null } },
        parked: { a1b2c3d4e5f6: {} },
      } as never,
    });
    const trackers = [trackerView(0), trackerView(1, { active: false })];
    expect(savedButMissing(state, trackers)).toBe(2);
    expect(savedButMissing({ ...state, source: { ...state.source, connected: false } }, trackers)).toBe(0);
    expect(savedButMissing(null, trackers)).toBe(0);
  });

  it.each([
    ['Error opening device: Permission denied', true],
    ['PERMISSION', true],
    ['No receiver found', false],
    ['', false],
  ])('permission help for %j: %s', (message, shown) => expect(needsPermissionHelp(message)).toBe(shown));

  it.each([
    [37, 'The receiver is in pairing mode · 37 s left'],
    [0, 'The receiver is in pairing mode'],
    [null, 'The receiver is in pairing mode'],
  ])('pairing banner with %j seconds', (left, line) => expect(pairingBannerLine(t, left)).toBe(line));
});

describe('pairing dialog', () => {
  it.each([
    [60, pairingView(), 50],
    [50, pairingView({ tracker: 'T', stage: 'waiting' }), 100],
    [0, pairingView(), 0],
    [45, pairingView({ tracker: 'T' }), 100],
    [1, pairingView(), 1],
  ] as const)('%s seconds left fill the bar to the right share', (seconds, view, percent) => {
    expect(secondsPercent(seconds, pairingWindow(view))).toBe(percent);
  });

  const failed = (changes: Partial<PairingView>) => failureShown(t, pairingView({ stage: 'failed', ...changes }));
  it.each([
    ['no code counts as a timeout', { failure: null }, t.pairing.failures.timeout, false, true],
    ['old firmware with a timeout', { failure: 'timeout', old_firmware: true }, t.pairing.failures.timeout, true, true],
    ['old firmware with a console failure', { failure: 'console', old_firmware: true }, t.pairing.failures.console, false, true],
    ['a full receiver cannot be retried', { failure: 'full' }, t.pairing.failures.full, false, false],
    ['a code the page does not know', { failure: 'melted' as never }, null, false, true],
  ] as const)('%s', (_, changes, text, oldFirmware, retry) => {
    expect(failed(changes)).toMatchObject({ text, oldFirmware, retry });
  });

  it.each([
    [{ tracker_id: 2, added: ['a1b2c3d4e5f6'] }, 'Tracker no. 2 · F6:E5:D4:C3:B2:A1'],
    [{ tracker_id: 0, added: [] }, 'Tracker no. 0'],
    [{ tracker_id: null, added: ['a1b2c3d4e5f6'] }, 'F6:E5:D4:C3:B2:A1'],
    [{ tracker_id: null, added: [] }, ''],
  ])('paired line %#', (changes, line) => expect(pairedLine(t, pairingView({ stage: 'done', tracker: 'T', ...changes }))).toBe(line));
});

describe('receivers card', () => {
  it.each([
    [firmwareView(), false],
    [firmwareView({ job: {} as never }), true],
    [firmwareView({ pairing: pairingView({ stage: 'listening' }) }), true],
    [firmwareView({ pairing: pairingView({ stage: 'done' }) }), false],
    [firmwareView({ pairing: pairingView({ stage: 'failed' }) }), false],
    [null, false],
  ])('busy %#', (firmware, busy) => expect(receiversBusy(firmware)).toBe(busy));

  it('removing the address of a known tracker also forgets that tracker; an unknown one only the address', () => {
    const trackers = [trackerView(3, { mac: 'aa:bb:cc:dd:ee:ff' }), trackerView(4, { mac: '5f:4e:3d:2c:1b:0a' })];
    expect(removeCommands('0a1b2c3d4e5f', trackers)).toEqual([
      { type: 'pair_forget', address: '0a1b2c3d4e5f' },
      { type: 'forget_tracker', tracker_id: 4 },
    ]);
    expect(removeCommands('112233445566', trackers)).toEqual([{ type: 'pair_forget', address: '112233445566' }]);
  });
});
