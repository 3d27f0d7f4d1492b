// The firmware dialogs and cards against motion-tracker's firmware manager on simulated hardware: a
// USB tracker updated from its offer, the dock switched on and five cradles updated at once, a broken
// cradle repaired, and the HolyIoT receiver reinstalled from the firmware card. Every simulated step
// takes 300 ms of real time, so these tests wait generously.
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, openOnServer, seriousViolations, startServer, type RunningServer } from './harness';

let browser: Browser;
let server: RunningServer;
let page: Page;

const LONG = 60_000;

beforeAll(async () => {
  browser = await launchBrowser();
  server = await startServer({ simulateHardware: true });
  page = await openOnServer(browser, server, { timeout: LONG });
}, 120_000);
afterAll(async () => {
  await page?.context().close();
  await server?.remove();
  await browser?.close();
});

const dialog = () => page.getByRole('dialog');

/** Puts off every offer on screen ("Later", and "Not now" for the unpaired SIM-TRACKER) until none is left. */
async function putOffOffers(): Promise<void> {
  for (let i = 0; i < 10; i++) {
    const later = dialog().getByRole('button', { name: /^(Later|Not now)$/ });
    if ((await later.count()) === 0) return;
    await later.click();
    await page.waitForTimeout(300);
  }
}

/** Starts noting, in the page, every per cent the dialog's bar shows; the returned call reads them. */
async function recordBar(): Promise<() => Promise<number[]>> {
  await page.evaluate(() => {
    const seen: number[] = [];
    (window as unknown as { barSeen: number[] }).barSeen = seen;
    const note = () => {
      const bar = document.querySelector('[role="dialog"] [role="progressbar"]');
      const value = bar?.getAttribute('aria-valuenow');
      if (value != null && Number(value) !== seen.at(-1)) seen.push(Number(value));
    };
    note();
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true });
  });
  return () => page.evaluate(() => (window as unknown as { barSeen: number[] }).barSeen);
}

async function openGeneralTab(): Promise<void> {
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await page.getByRole('tab', { name: 'General' }).click();
}

describe('firmware on simulated hardware', () => {
  it('updates SIM-TRACKER from its offer, through the stages, with no way to close until done', async () => {
    const box = page.getByRole('dialog', { name: 'Firmware update' });
    // The offer names the device as its console does; SIM-TRACKER is the first in the list.
    await box.getByText('There is new firmware for this tracker').waitFor({ timeout: LONG });
    expect(await box.textContent()).toContain('Korvane Tracker Pro Micro');
    expect(await box.textContent()).toMatch(/Installed\s*0\.5\.0.*New\s*0\.7\.0/);
    const bar = await recordBar();
    await box.getByRole('button', { name: 'Update now' }).click();

    const done = box.getByText('Firmware updated', { exact: true });
    await box.getByText(/Downloading the firmware…|Preparing the device…|Installing…/).first().waitFor({ timeout: LONG });
    expect(await box.getByRole('button').count()).toBe(0);
    await page.keyboard.press('Escape');
    await done.waitFor({ timeout: LONG });
    const widths = await bar();
    expect(widths.length).toBeGreaterThan(2);
    expect(widths.every((w, i) => i === 0 || w >= widths[i - 1]!)).toBe(true);
    expect(widths.at(-1)!).toBeGreaterThan(widths[0]!);
    expect(await box.textContent()).toContain('You can unplug it now and keep using it.');
    await box.getByRole('button', { name: 'Done' }).click();
    await expect.poll(() => page.getByText('Firmware updated', { exact: true }).count(), { timeout: LONG }).toBe(0);
  }, 120_000);

  it('switches the dock on, updates its five pending cradles from the offer, turns diversity on', async () => {
    await putOffOffers();
    await openGeneralTab();
    const card = page.locator('.card', { has: page.getByRole('heading', { name: 'Tracker Nano dock' }) });
    await card.waitFor({ timeout: LONG });
    await card.getByRole('switch', { name: 'Tracker Nano dock' }).click();
    await expect.poll(() => card.getByRole('switch', { name: 'Tracker Nano dock' }).getAttribute('aria-checked'), { timeout: LONG }).toBe('true');

    const offer = page.getByRole('dialog', { name: 'Updating the trackers in the dock' });
    await offer.getByText('There is new firmware for 5 trackers in the dock').waitFor({ timeout: LONG });
    await offer.getByRole('button', { name: 'Update all' }).click();
    await offer.getByText(/Updating, \d of 5 done…/).waitFor({ timeout: LONG });
    await offer.getByText('5 updated', { exact: true }).waitFor({ timeout: LONG });
    await offer.getByRole('button', { name: 'Done' }).click();
    await offer.waitFor({ state: 'detached', timeout: LONG });

    // The diversity switch sends the whole updates record with only its own field changed.
    await putOffOffers();
    await card.getByRole('switch', { name: 'Antenna diversity' }).click();
    await expect
      .poll(async () => JSON.parse(await readFile(join(server.settingsDir, 'settings.json'), 'utf8').catch(() => '{}')).updates, { timeout: LONG })
      .toEqual({ check: true, dock: true, diversity: true });
  }, 120_000);

  it('repairs the cradle whose tracker waits for firmware: one row, done', async () => {
    await putOffOffers();
    const card = page.locator('.card', { has: page.getByRole('heading', { name: 'Tracker Nano dock' }) });
    await card.getByRole('button', { name: 'Repair a tracker that does not start' }).click();
    const batch = page.getByRole('dialog', { name: 'Updating the trackers in the dock' });
    await batch.getByText('1 updated', { exact: true }).waitFor({ timeout: LONG });
    expect(await batch.locator('li').count()).toBe(1);
    await batch.getByRole('button', { name: 'Done' }).click();
    await batch.waitFor({ state: 'detached', timeout: LONG });
  }, 120_000);

  it('reinstalls SIM-HOLYIOT from the firmware card after its confirmation', async () => {
    await putOffOffers();
    const card = page.locator('.card', { has: page.getByRole('heading', { name: 'Tracker and receiver firmware' }) });
    const row = card.locator('.fw-row[data-device="SIM-HOLYIOT"]');
    await row.getByText('up to date').waitFor({ timeout: LONG });
    await row.getByRole('button', { name: 'Update again' }).click();
    expect(await row.textContent()).toContain(
      'Firmware 0.11.0 will be installed again. Do not unplug the cable meanwhile. The trackers will stop moving while the receiver updates. This receiver (HolyIoT) uses a method that is still experimental.',
    );
    expect(await seriousViolations(page)).toEqual([]);
    await row.getByRole('button', { name: 'Yes, reinstall' }).click();
    const box = page.getByRole('dialog', { name: 'Firmware update' });
    await box.getByText('Firmware updated', { exact: true }).waitFor({ timeout: LONG });
    expect(await box.textContent()).toMatch(/Installed\s*0\.11\.0.*New\s*0\.11\.0/);
    await box.getByRole('button', { name: 'Done' }).click();
    await box.getByText('Firmware updated', { exact: true }).waitFor({ state: 'detached', timeout: LONG });
  }, 120_000);
});
