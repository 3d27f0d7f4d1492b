// Pairing against motion-tracker's firmware manager on simulated hardware: SIM-TRACKER is plugged
// in over USB and not paired, so the page offers to pair it; the simulated receiver takes it as its
// third stored tracker. Simulated steps take real time, so these tests wait generously.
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

describe('pairing on simulated hardware', () => {
  it('the offer for SIM-TRACKER → "Pair tracker" → "Tracker paired" as tracker no. 2 → Done', async () => {
    // Update offers come before the pairing offer; each is put off until the pairing offer shows.
    const offer = page.getByRole('dialog', { name: 'Pair tracker' }).filter({ hasText: 'This tracker is not paired with your receiver' });
    const deadline = Date.now() + LONG;
    while ((await offer.count()) === 0 && Date.now() < deadline) {
      const later = page.getByRole('dialog').getByRole('button', { name: 'Later' });
      if ((await later.count()) > 0) await later.first().click();
      await page.waitForTimeout(300);
    }
    // SIM-TRACKER names itself by its board; its radio address is 1F4526DA6B2C.
    expect(await offer.textContent()).toContain('Korvane Tracker Pro Micro · 2C:6B:DA:26:45:1F');
    expect(await seriousViolations(page)).toEqual([]);
    await offer.getByRole('button', { name: 'Pair tracker' }).click();

    const dialog = page.getByRole('dialog', { name: 'Pair tracker' });
    await dialog.getByText('Tracker paired').waitFor({ timeout: LONG });
    expect(await dialog.textContent()).toContain('Tracker no. 2 · 2C:6B:DA:26:45:1F');
    await dialog.getByRole('button', { name: 'Done' }).click();
    await dialog.getByText('Tracker paired').waitFor({ state: 'detached', timeout: LONG });
    expect(await page.getByRole('dialog').filter({ hasText: 'This tracker is not paired' }).count()).toBe(0);
  }, 150_000);
});
