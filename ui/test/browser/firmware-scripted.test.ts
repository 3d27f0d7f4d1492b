// The firmware dialogs that simulated hardware cannot bring (a device waiting in its bootloader, the
// "is it ours" question, the driver offer after a failed receiver update, a dock batch with a failure),
// driven by scripted firmware views; each checks the commands it sends, the keyboard and axe.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { firmwareDevice, firmwareJob, firmwareView, stateMessage } from '../../src/testing/fixtures';
import type { FirmwareView, JobView } from '../../src/store/types';
import { launchBrowser, newPage, PAGE_ORIGIN, scriptSocket, seriousViolations, servePage, type ScriptedSocket } from './harness';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const device = firmwareDevice;
const job = (changes: Partial<JobView> = {}): JobView =>
  firmwareJob({ kind: 'receiver', file: 'receiver_holyiot', stage: 'failed', progress: 0, failure: 'bootloader', ...changes });
const firmware = firmwareView;

async function openPage(): Promise<{ page: Page; socket: ScriptedSocket; show: (fw: FirmwareView) => void }> {
  const page = await newPage(browser);
  await page.addInitScript(() => localStorage.setItem('korvane.onboarded', '1'));
  await servePage(page);
  const socket = await scriptSocket(page);
  await page.goto(PAGE_ORIGIN);
  await socket.connected();
  const show = (fw: FirmwareView) => socket.send(stateMessage({ firmware: fw }));
  show(firmware());
  await page.locator('#root[data-connected="true"]').waitFor({ timeout: 10_000 });
  return { page, socket, show };
}

const sent = (socket: ScriptedSocket) => socket.received.filter((c) => (c as { type: string }).type.startsWith('firmware_'));
const focusedText = (page: Page) => page.evaluate(() => document.activeElement?.textContent ?? '');

/** Tab and Shift+Tab a full round: the focus never leaves the dialog. */
async function expectFocusKeptIn(page: Page, dialog: Locator): Promise<void> {
  const count = await dialog.locator('button:not([disabled]), a[href]').count();
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i <= count; i++) {
      await page.keyboard.press(key);
      expect(await dialog.evaluate((d) => d.contains(document.activeElement))).toBe(true);
    }
  }
}

describe('firmware dialogs on scripted views', () => {
  it('recovery waits for the notice, offers three UF2 choices, sends the chosen image; Escape puts it off', async () => {
    const { page, socket, show } = await openPage();
    try {
      show(firmware({ recovery: [{ id: 'E:\\', bootloader: 'uf2', label: 'RPI-RP2' }] }));
      const notice = page.getByRole('button', { name: 'DEVICE WAITING FOR FIRMWARE' });
      await notice.waitFor({ timeout: 10_000 });
      const dialog = page.getByRole('dialog', { name: 'Device waiting for firmware' });
      expect(await dialog.count()).toBe(0);
      await notice.click();
      await dialog.waitFor({ timeout: 10_000 });
      expect(await dialog.getByText('RPI-RP2 · E:\\').count()).toBe(1);
      // No element is marked, so the first focusable one (the close button) has the focus.
      expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Close');
      await expectFocusKeptIn(page, dialog);
      expect(await seriousViolations(page)).toEqual([]);
      const choices = ['Tracker (LSM6DSV)', 'Tracker (ICM-45686)', 'Receiver (ProMicro)'];
      for (const name of choices) expect(await dialog.getByRole('button', { name }).count()).toBe(1);
      await dialog.getByRole('button', { name: 'Tracker (ICM-45686)' }).click();
      expect(sent(socket)).toEqual([{ type: 'firmware_recover', bootloader: 'E:\\', file: 'tracker_icm45686' }]);

      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      // The asked flag stays: another waiting device, a Nordic bootloader, shows at once with its one choice.
      show(firmware({ recovery: [{ id: 'COM5', bootloader: 'nordic', label: 'Open DFU Bootloader' }] }));
      await dialog.getByRole('button', { name: 'Install the receiver firmware' }).click();
      expect(sent(socket).at(-1)).toEqual({ type: 'firmware_recover', bootloader: 'COM5', file: 'receiver_holyiot' });
      expect(await dialog.getByRole('button').count()).toBe(3); // close, Later, the one choice
    } finally {
      await page.context().close();
    }
  });

  it('the confirmation starts on "It is not", sends either answer, and Escape puts it off', async () => {
    const { page, socket, show } = await openPage();
    try {
      show(firmware({ devices: [device('USB7', { status: 'unconfirmed', kind: 'receiver', name: 'Receiver', version: '0.3.1' })] }));
      const dialog = page.getByRole('dialog', { name: 'Is it a Korvix?' });
      await dialog.waitFor({ timeout: 10_000 });
      expect(await dialog.textContent()).toContain('Is it a Korvane receiver?');
      expect(await dialog.textContent()).toContain('Receiver · 0.3.1');
      expect(await focusedText(page)).toBe('It is not');
      await expectFocusKeptIn(page, dialog);
      expect(await seriousViolations(page)).toEqual([]);
      await dialog.getByRole('button', { name: 'Yes, it is Korvane' }).click();
      await dialog.getByRole('button', { name: 'It is not' }).click();
      expect(sent(socket)).toEqual([
        { type: 'firmware_confirm', device: 'USB7', ours: true },
        { type: 'firmware_confirm', device: 'USB7', ours: false },
      ]);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      expect(sent(socket)).toHaveLength(2);
    } finally {
      await page.context().close();
    }
  });

  it('a failed receiver update offers the driver, then Retry; without a retry it asks to replug', async () => {
    const { page, socket, show } = await openPage();
    try {
      show(firmware({ job: job({ driver: 'offered', detail: 'no DFU port' }) }));
      const dialog = page.getByRole('dialog', { name: 'Firmware update' });
      await dialog.waitFor({ timeout: 10_000 });
      expect(await dialog.textContent()).toContain('The device did not enter update mode.');
      expect(await dialog.textContent()).toContain('Technical detail: no DFU port');
      expect(await focusedText(page)).toBe('Install driver');
      expect(await dialog.getByRole('link', { name: 'Manual guide' }).getAttribute('rel')).toContain('noopener');
      await expectFocusKeptIn(page, dialog);
      expect(await seriousViolations(page)).toEqual([]);
      await dialog.getByRole('button', { name: 'Install driver' }).click();
      expect(sent(socket)).toEqual([{ type: 'firmware_install_driver' }]);

      show(firmware({ job: job({ driver: 'installing' }) }));
      await expect.poll(() => dialog.getByRole('button', { name: 'Install driver' }).isDisabled()).toBe(true);
      expect(await dialog.textContent()).toContain('Installing the driver…');

      show(firmware({ job: job({ driver: 'installed', retry: 'COM9' }) }));
      await dialog.getByText('Driver installed. Press Retry to finish the update.').waitFor();
      expect(await dialog.getByRole('button', { name: 'Install driver' }).count()).toBe(0);
      await dialog.getByRole('button', { name: 'Retry' }).click();
      expect(sent(socket).at(-1)).toEqual({ type: 'firmware_recover', bootloader: 'COM9', file: 'receiver_holyiot' });

      show(firmware({ job: job({ driver: 'installed', retry: null }) }));
      await dialog.getByText(/^Driver installed, but the receiver is not showing up yet/).waitFor();
      expect(await dialog.getByRole('button', { name: 'Retry' }).count()).toBe(0);
      await page.keyboard.press('Escape');
      expect(sent(socket).at(-1)).toEqual({ type: 'firmware_dismiss' });
      // The dialog stays until the view drops the job.
      expect(await dialog.count()).toBe(1);
    } finally {
      await page.context().close();
    }
  });

  it('a running job and a running batch cannot be closed; a failed batch retries or dismisses', async () => {
    const { page, socket, show } = await openPage();
    try {
      show(firmware({ job: job({ stage: 'writing', progress: 0.5, failure: null }) }));
      const dialog = page.getByRole('dialog', { name: 'Firmware update' });
      await dialog.waitFor({ timeout: 10_000 });
      expect(await dialog.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('63');
      expect(await dialog.getByRole('button').count()).toBe(0);
      await page.keyboard.press('Escape');
      // The finished job is a new dialog: "Done" takes the focus.
      show(firmware({ job: job({ stage: 'done', failure: null }) }));
      await dialog.getByText('Firmware updated', { exact: true }).waitFor({ timeout: 10_000 });
      expect(await focusedText(page)).toBe('Done');

      const rows = [
        job({ device: 'COM1', stage: 'done', failure: null }),
        job({ device: 'COM2', stage: 'writing', progress: 0.2, failure: null }),
      ];
      show(firmware({ batch: rows }));
      const batch = page.getByRole('dialog', { name: 'Updating the trackers in the dock' });
      await batch.getByText('Updating, 1 of 2 done…').waitFor({ timeout: 10_000 });
      expect(await batch.getByRole('button').count()).toBe(0);
      await page.keyboard.press('Escape');
      expect(sent(socket)).toEqual([]);

      rows[1] = job({ device: 'COM2', stage: 'failed', failure: 'write', detail: 'short write', retry: 'COM2' });
      show(firmware({ batch: rows }));
      await batch.getByText('1 updated, 1 with problems').waitFor();
      const failedRow = batch.locator('li[data-device="COM2"]');
      expect(await failedRow.textContent()).toContain('Check that it sits well in its cradle and retry. · short write');
      expect(await failedRow.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('100');
      expect(await seriousViolations(page)).toEqual([]);
      await batch.getByRole('button', { name: 'Retry the ones that failed' }).click();
      await batch.locator('.fw-dialog-foot').getByRole('button', { name: 'Close' }).click();
      await page.keyboard.press('Escape');
      expect(sent(socket)).toEqual([{ type: 'firmware_retry_dock' }, { type: 'firmware_dismiss' }, { type: 'firmware_dismiss' }]);
    } finally {
      await page.context().close();
    }
  });

  it('the update offer starts on "Update now"; "Later" hides 1.2.0 until 1.3.0 is published', async () => {
    const { page, socket, show } = await openPage();
    try {
      const receiver = device('COM4', { kind: 'receiver', experimental: true, name: 'SIM-HOLYIOT' });
      show(firmware({ devices: [receiver] }));
      const dialog = page.getByRole('dialog', { name: 'Firmware update' });
      await dialog.waitFor({ timeout: 10_000 });
      expect(await focusedText(page)).toBe('Update now');
      expect(await dialog.textContent()).toContain('The trackers will stop moving while the receiver updates.');
      expect(await dialog.getByRole('link', { name: 'Manual guide' }).getAttribute('target')).toBe('_blank');
      expect(await seriousViolations(page)).toEqual([]);
      await dialog.getByRole('button', { name: 'Later' }).click();
      await dialog.waitFor({ state: 'detached' });
      show(firmware({ devices: [{ ...receiver, latest: '1.3.0' }] }));
      await dialog.waitFor({ timeout: 10_000 });
      await page.keyboard.press('Enter');
      expect(sent(socket)).toEqual([{ type: 'firmware_update', device: 'COM4' }]);
    } finally {
      await page.context().close();
    }
  });
});
