// The Connect screen, the pairing dialogs and the receivers card on a scripted server: the views the
// simulator cannot bring (a missing permission, two receivers, a failed pairing, a removal), with
// the commands they send, the keyboard and axe.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { deviceView, firmwareView, frameMessage, pairingView, receiverView, stateMessage, trackerView } from '../../src/testing/fixtures';
import type { FirmwareView, StateMessage, TrackerView } from '../../src/store/types';
import { launchBrowser, newPage, PAGE_ORIGIN, scriptSocket, seriousViolations, servePage, type ScriptedSocket } from './harness';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

type Changes = Parameters<typeof stateMessage>[0];

// Each scripted test drives several screens' worth of steps; a two-core machine needs the room.
const SCRIPTED_LIMIT_MS = 120_000;

const RECEIVERS = [
  receiverView('RX-A', { name: 'Dongle A', address: 'a1b2c3d4e5f6', stored: ['0a1b2c3d4e5f', '112233445566'], can_forget: true }),
  receiverView('RX-B', { name: 'Dongle B', address: '665544332211', stored: null }),
];

/** The Connect screen on a scripted server that has sent `state` and one frame with `trackers`. */
async function openPage(state: StateMessage, trackers: TrackerView[]): Promise<{ page: Page; socket: ScriptedSocket }> {
  const page = await newPage(browser);
  await page.addInitScript(() => localStorage.setItem('korvane.onboarded', '1'));
  await servePage(page);
  const socket = await scriptSocket(page);
  await page.goto(PAGE_ORIGIN);
  await socket.connected();
  // Picked before the first "state", so the page stays here when the trackers' steps are done.
  await page.locator('.sidebar [data-step="connect"]').dispatchEvent('click');
  socket.send(state);
  socket.send(frameMessage(trackers));
  await page.locator('#root[data-connected="true"]').waitFor({ timeout: 15_000 });
  await page.locator('.screen-connect').waitFor({ timeout: 15_000 });
  return { page, socket };
}

const withFirmware = (firmware: FirmwareView, changes: Changes = {}) => stateMessage({ ...changes, firmware });
const commands = (socket: ScriptedSocket, type: string) => socket.received.filter((c) => (c as { type: string }).type === type);
const typed = (socket: ScriptedSocket) => socket.received.filter((c) => /^(pair_|forget_)/.test((c as { type: string }).type));

describe('Connect screen', () => {
  it('without a receiver: the permission help with the udev command, the trackers panel, no pair row', async () => {
    const state = stateMessage({ source: { connected: false, name: '', message: 'Could not open /dev/hidraw3: PERMISSION denied' } });
    const { page } = await openPage(state, []);
    try {
      const command = page.locator('.permission-command');
      expect(await command.textContent()).toBe(
        'motion-tracker --udev | sudo tee /etc/udev/rules.d/70-korvane.rules && sudo udevadm control --reload-rules && sudo udevadm trigger',
      );
      expect(await page.getByText('Looking for the receiver…').count()).toBe(1);
      expect(await page.getByText('Try another USB port', { exact: false }).count()).toBe(0);
      expect(await page.getByText('Waiting for trackers…').count()).toBe(1);
      expect(await page.getByRole('button', { name: /^Pair/ }).count()).toBe(0);
      expect(await page.getByRole('button', { name: 'Assign trackers' }).isDisabled()).toBe(true);
      expect(await seriousViolations(page)).toEqual([]);
    } finally {
      await page.context().close();
    }
  }, SCRIPTED_LIMIT_MS);

  it('connected with no active tracker: the pairing offer first, then two panels, the lost trackers and the pair row', async () => {
    const firmware = firmwareView({ devices: [deviceView('COM7', { paired: false, address: 'a1b2c3d4e5f6' }), ...RECEIVERS] });
    const state = withFirmware(firmware, {
      settings: { trackers: { 0: { role: 'chest', name: '', mac: null }, 5: { role: 'waist', name: '', mac: null } }, parked: { x: {} } } as never,
    });
    const { page, socket } = await openPage(state, [trackerView(0, { active: false, name: 'Chest' })]);
    try {
      // The offer for the unpaired tracker: focus on "Pair tracker", Tab kept inside, the full receiver choice.
      const offer = page.getByRole('dialog', { name: 'Pair tracker' });
      await offer.waitFor({ timeout: 15_000 });
      expect(await offer.getByText('COM7 · F6:E5:D4:C3:B2:A1').count()).toBe(1);
      const focused = () => page.evaluate(() => document.activeElement?.textContent ?? '');
      await expect.poll(focused).toBe('Pair tracker');
      for (let i = 0; i < 4; i++) {
        await page.keyboard.press('Tab');
        expect(await page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'))).toBe(true);
      }
      expect(await seriousViolations(page)).toEqual([]);
      await offer.getByLabel('Receiver').selectOption('RX-B');
      await offer.getByRole('button', { name: 'Pair tracker' }).click();
      await page.keyboard.press('Escape');
      await offer.waitFor({ state: 'detached' });

      expect(await page.getByTestId('connect-bar').count()).toBe(0);
      expect(await page.getByTestId('active-count').textContent()).toBe('0');
      expect(await page.getByText('active · 1 without signal').count()).toBe(1);
      expect(await page.getByText('2 saved tracker(s) the receiver no longer has paired').count()).toBe(1);
      expect(await page.getByText('A tracker plugged in over USB is not paired with the receiver.').count()).toBe(1);
      const choice = page.getByRole('combobox', { name: 'Receiver' });
      expect(await choice.locator('option').allTextContents()).toEqual([
        'Dongle A · F6:E5:D4:C3:B2:A1 · 2 trackers',
        'Dongle B · 11:22:33:44:55:66',
      ]);
      await page.getByRole('button', { name: 'Pair tracker' }).click();
      await choice.selectOption('RX-B');
      await page.getByRole('button', { name: 'Pair tracker' }).click();
      await page.getByRole('button', { name: 'Forget them' }).click();
      await expect.poll(() => typed(socket)).toEqual([
        { type: 'pair_start', tracker: 'COM7', receiver: 'RX-B' },
        { type: 'pair_start', tracker: 'COM7', receiver: null },
        { type: 'pair_start', tracker: 'COM7', receiver: 'RX-B' },
        { type: 'forget_unpaired' },
      ]);
      expect(await seriousViolations(page)).toEqual([]);
    } finally {
      await page.context().close();
    }
  }, SCRIPTED_LIMIT_MS);

  it('with an active tracker: the green bar, the pairing banner, a card whose details close with the tracker', async () => {
    const firmware = firmwareView({ devices: [RECEIVERS[0]!] });
    const state = withFirmware(firmware, { source: { name: 'Korvane receiver', pairing: true, pairing_left: 37 } });
    const trackers = [trackerView(0, { name: 'Chest' }), trackerView(1, { name: 'Knee', active: false })];
    const { page, socket } = await openPage(state, trackers);
    try {
      const bar = page.getByTestId('connect-bar');
      await bar.waitFor({ timeout: 15_000 });
      expect(await bar.textContent()).toContain('Korvane receiver · 1 active · 1 without signal');
      expect(await page.getByText('The receiver is in pairing mode · 37 s left').count()).toBe(1);
      expect(await page.getByRole('combobox').count()).toBe(0);
      const pair = bar.getByRole('button', { name: 'Pair trackers' });
      expect(await pair.getAttribute('title')).toBe('Put the receiver in pairing mode to add new trackers.');
      await pair.click();
      await expect.poll(() => typed(socket)).toEqual([{ type: 'pair_start', tracker: null, receiver: null }]);
      expect(await page.locator('.tracker-card').count()).toBe(2);
      expect(await seriousViolations(page)).toEqual([]);

      await page.locator('.tracker-card').nth(1).click();
      await page.getByRole('dialog').waitFor({ timeout: 15_000 });
      socket.send(frameMessage([trackers[0]!]));
      await page.getByRole('dialog').waitFor({ state: 'detached', timeout: 4000 });
      await expect.poll(() => page.locator('.tracker-card').count()).toBe(1);
    } finally {
      await page.context().close();
    }
  }, SCRIPTED_LIMIT_MS);
});

describe('receivers card', () => {
  it('one confirmation at a time; "Remove" forgets the address, then the tracker that owned it', async () => {
    const trackers = [trackerView(4, { name: 'Hip', mac: '5F:4E:3D:2C:1B:0A', active: false })];
    const { page, socket } = await openPage(withFirmware(firmwareView({ devices: RECEIVERS })), trackers);
    try {
      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      await page.getByRole('tab', { name: 'General' }).click();
      const card = page.locator('.receivers-card');
      await card.waitFor({ timeout: 15_000 });
      expect(await card.locator('[data-receiver="RX-A"] .stored-row').allInnerTexts()).toEqual([
        expect.stringMatching(/1\s+5F:4E:3D:2C:1B:0A\s+Hip · No signal/),
        expect.stringMatching(/2\s+66:55:44:33:22:11\s+Not seen in this session/),
      ]);
      expect(await card.getByText('This receiver has not said which trackers it has yet.').count()).toBe(1);
      const bins = card.getByRole('button', { name: /The receiver stops accepting this tracker/ });
      await bins.nth(0).click();
      await bins.nth(1).click();
      expect(await card.getByRole('button', { name: 'Remove' }).count()).toBe(1);
      expect(await seriousViolations(page)).toEqual([]);
      await card.getByRole('button', { name: 'Remove' }).click();
      await bins.nth(0).click();
      await card.getByRole('button', { name: 'Remove' }).click();
      await expect.poll(() => typed(socket)).toEqual([
        { type: 'pair_forget', address: '112233445566' },
        { type: 'pair_forget', address: '0a1b2c3d4e5f' },
        { type: 'forget_tracker', tracker_id: 4 },
      ]);
      expect(await card.getByRole('button', { name: 'Remove' }).count()).toBe(0);

      // A pairing in progress holds the buttons; its receiver row starts a pairing by radio otherwise.
      socket.send(withFirmware(firmwareView({ devices: RECEIVERS, pairing: pairingView({ stage: 'listening' }) })));
      await expect.poll(() => card.getByRole('button', { name: 'Pair trackers' }).first().isDisabled()).toBe(true);
      socket.send(withFirmware(firmwareView({ devices: RECEIVERS })));
      await expect.poll(() => card.getByRole('button', { name: 'Pair trackers' }).nth(1).isDisabled()).toBe(false);
      await card.getByRole('button', { name: 'Pair trackers' }).nth(1).click();
      await expect.poll(() => commands(socket, 'pair_start')).toEqual([{ type: 'pair_start', tracker: null, receiver: 'RX-B' }]);
    } finally {
      await page.context().close();
    }
  }, SCRIPTED_LIMIT_MS);
});

describe('pairing dialog', () => {
  const pairing = (changes: Parameters<typeof pairingView>[0]) =>
    withFirmware(firmwareView({ devices: RECEIVERS, pairing: pairingView(changes) }));
  const focusedName = (page: Page) =>
    page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent ?? '');

  it('a failed pairing: its texts, "Try again" with the same tracker and receiver, Escape and "Close" dismiss', async () => {
    const failed = { tracker: 'COM7', receiver: 'RX-B', stage: 'failed', failure: null, old_firmware: true, detail: 'the tracker got no receiver in time' } as const;
    const { page, socket } = await openPage(pairing(failed), []);
    try {
      const dialog = page.getByRole('dialog', { name: 'Pair tracker' });
      await dialog.waitFor({ timeout: 15_000 });
      expect((await dialog.innerText()).replace(/\n+/g, '\n')).toContain(
        'Could not pair\nThe tracker did not find the receiver in time. Bring it closer to the receiver and try again.\n' +
          'This tracker runs firmware from before pairing from the app. If it does not pair, update it first.\n' +
          'Technical detail: the tracker got no receiver in time',
      );
      await expect.poll(() => focusedName(page)).toBe('Try again');
      for (let i = 0; i < 4; i++) {
        await page.keyboard.press('Tab');
        expect(await page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'))).toBe(true);
      }
      expect(await seriousViolations(page)).toEqual([]);
      await dialog.getByRole('button', { name: 'Try again' }).click();
      await page.keyboard.press('Escape');
      await dialog.getByRole('button', { name: 'Close', exact: true }).last().click();
      await expect.poll(() => typed(socket)).toEqual([
        { type: 'pair_start', tracker: 'COM7', receiver: 'RX-B' },
        { type: 'pair_dismiss' },
        { type: 'pair_dismiss' },
      ]);

      // A full receiver: no retry, the focus on the first button; a console failure without the firmware note.
      socket.send(pairing({ ...failed, failure: 'full', detail: '24 of 24 trackers stored' }));
      await dialog.getByText('The receiver has no room for more trackers.').waitFor({ timeout: 15_000 });
      expect(await dialog.getByRole('button', { name: 'Try again' }).count()).toBe(0);
      socket.send(pairing({ ...failed, failure: 'console' }));
      await dialog.getByText(/Another program is using/).waitFor({ timeout: 15_000 });
      expect(await dialog.getByText(/runs firmware from before/).count()).toBe(0);
    } finally {
      await page.context().close();
    }
  }, SCRIPTED_LIMIT_MS);

  it('running and finished pairings: the seconds bar, the added list, stop and dismiss', async () => {
    const { page, socket } = await openPage(pairing({ stage: 'listening', seconds_left: 60, added: ['0a1b2c3d4e5f'] }), []);
    try {
      const radio = page.getByRole('dialog', { name: 'Pair trackers' });
      await radio.waitFor({ timeout: 15_000 });
      const bar = page.getByRole('progressbar');
      expect(await bar.getAttribute('aria-valuenow')).toBe('50');
      expect(await radio.getByText('60 s left').count()).toBe(1);
      expect(await radio.getByTestId('added-count').textContent()).toBe('1');
      expect(await radio.getByText('5F:4E:3D:2C:1B:0A').count()).toBe(1);
      await expect.poll(() => focusedName(page)).toBe('Finish');
      expect(await seriousViolations(page)).toEqual([]);
      await page.keyboard.press('Escape');
      await radio.getByRole('button', { name: 'Finish' }).click();

      socket.send(pairing({ tracker: 'COM7', stage: 'waiting', seconds_left: 50 }));
      const tracker = page.getByRole('dialog', { name: 'Pair tracker' });
      await tracker.getByText('Pairing the tracker…').waitFor({ timeout: 15_000 });
      expect(await bar.getAttribute('aria-valuenow')).toBe('100');
      await tracker.getByRole('button', { name: 'Cancel' }).click();
      await expect.poll(() => typed(socket)).toEqual([{ type: 'pair_stop' }, { type: 'pair_stop' }, { type: 'pair_stop' }]);

      socket.send(pairing({ tracker: 'COM7', stage: 'done', seconds_left: 0, tracker_id: 2, added: ['a1b2c3d4e5f6'] }));
      await tracker.getByText('Tracker paired').waitFor({ timeout: 15_000 });
      expect(await tracker.getByText('Tracker no. 2 · F6:E5:D4:C3:B2:A1').count()).toBe(1);
      await expect.poll(() => focusedName(page)).toBe('Done');
      await page.keyboard.press('Escape');
      socket.send(pairing({ stage: 'done', seconds_left: 0, added: [] }));
      await radio.getByText('No tracker was added. The receiver went back to the ones it already had.').waitFor({ timeout: 15_000 });
      await radio.getByRole('button', { name: 'Done' }).click();
      await expect.poll(() => typed(socket).slice(3)).toEqual([{ type: 'pair_dismiss' }, { type: 'pair_dismiss' }]);
    } finally {
      await page.context().close();
    }
  }, SCRIPTED_LIMIT_MS);
});
