import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { stateMessage } from '../../src/testing/fixtures';
import { launchBrowser, newPage, PAGE_ORIGIN, scriptSocket, servePage, startServer, type RunningServer } from './harness';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const ROLES = ['waist', 'chest', 'left_foot', 'right_foot', 'left_knee', 'right_knee', 'left_elbow', 'right_elbow'];

/** Gives every simulated tracker a body role through the server's own socket. */
async function seedRoles(page: Page, server: RunningServer): Promise<void> {
  await page.goto(`${server.url}?seed`);
  await page.evaluate(
    async ({ url, roles }) => {
      const ws = new WebSocket(url);
      const ids = await new Promise<number[]>((done, fail) => {
        ws.onerror = () => fail(new Error('socket error'));
        ws.onmessage = (e) => {
          const msg = JSON.parse(String(e.data));
          if (msg.type === 'frame' && msg.trackers.length > 0) done(msg.trackers.map((t: { id: number }) => t.id));
        };
      });
      ids.forEach((id, i) => ws.send(JSON.stringify({ type: 'set_role', tracker_id: id, role: roles[i % roles.length] })));
      await new Promise((r) => setTimeout(r, 300));
      ws.close();
    },
    { url: `ws://127.0.0.1:${server.port}`, roles: ROLES },
  );
}

const connected = (page: Page) => page.locator('[data-connected]').getAttribute('data-connected');

describe('page served by motion-tracker', () => {
  it('connects back to its port, suggests calibrating, and reconnects after a restart', async () => {
    let server = await startServer();
    const page = await newPage(browser);
    try {
      await seedRoles(page, server);
      await page.goto(server.url);
      await expect.poll(() => connected(page)).toBe('true');
      await expect.poll(() => page.locator('.step-header-count').textContent()).toBe('STEP 3 OF 4');
      expect(await page.locator('h1').textContent()).toBe('Calibrate your body');

      // The shell around it: the first choice jumped to calibrate, the sidebar tells the rest.
      const sidebar = page.locator('.sidebar');
      expect(await sidebar.locator('.badge-sim').textContent()).toBe('SIMULATION MODE');
      expect(await sidebar.locator('.brand-version').textContent()).toBe(' // v0.18.2');
      const done = (step: string) => sidebar.locator(`[data-step="${step}"]`).evaluate((el) => el.classList.contains('done'));
      expect([await done('connect'), await done('assign'), await done('calibrate')]).toEqual([true, true, false]);
      expect(await sidebar.locator('[data-step="calibrate"]').getAttribute('aria-current')).toBe('step');
      // The simulated headset answers as the driver would, so SteamVR counts as connected.
      expect(await sidebar.locator('[data-output="steamvr"] .output-status').textContent()).toBe('Connected');
      expect(await page.getByRole('dialog', { name: 'Welcome to Korvane' }).count()).toBe(0);
      const overlay = page.getByRole('alertdialog', { name: 'Starting Korvane…' });
      expect(await overlay.count()).toBe(0);

      await server.stop();
      await overlay.waitFor({ timeout: 2000 });
      // The flag follows in an effect, a frame after the overlay.
      await expect.poll(() => connected(page)).toBe('false');
      server = await startServer({ port: server.port, settingsDir: server.settingsDir });
      await expect.poll(() => connected(page), { timeout: 5000 }).toBe('true');
      expect(await overlay.count()).toBe(0);
    } finally {
      await page.context().close();
      await server.remove();
    }
  });

  it('follows ?server= to another server', async () => {
    const [serving, other] = await Promise.all([startServer(), startServer()]);
    const page = await newPage(browser);
    try {
      await page.goto(`${serving.url}?server=127.0.0.1:${other.port}`);
      await expect.poll(() => connected(page)).toBe('true');
      await serving.stop();
      await page.waitForTimeout(300);
      expect(await connected(page)).toBe('true');
    } finally {
      await page.context().close();
      await Promise.all([serving.remove(), other.remove()]);
    }
  });
});

describe('page with a scripted server', () => {
  it('switches language at once and sets the lang attribute', async () => {
    const page = await newPage(browser, { locale: 'en-US' });
    try {
      await page.addInitScript(() => localStorage.setItem('korvane.onboarded', '1'));
      await page.clock.install();
      await servePage(page);
      const socket = await scriptSocket(page);
      await page.goto(PAGE_ORIGIN);
      await socket.connected();
      socket.send(stateMessage());
      await expect.poll(() => connected(page)).toBe('true');
      expect(await page.evaluate(() => document.documentElement.lang)).toBe('en');
      expect(await page.locator('.step-header-count').textContent()).toBe('STEP 1 OF 4');

      await page.getByRole('radio', { name: 'ES' }).click();
      expect(await page.evaluate(() => document.documentElement.lang)).toBe('es');
      expect(await page.locator('.step-header-count').textContent()).toBe('PASO 1 DE 4');
      expect(await page.locator('h1').textContent()).toBe('Conecta tu equipo');
      expect(await page.evaluate(() => localStorage.getItem('korvane.language'))).toBe('es');

      socket.close();
      await expect.poll(() => connected(page)).toBe('false');
      await page.clock.runFor(1500); // the retry
      await socket.connected();
      await expect.poll(() => connected(page)).toBe('true');
    } finally {
      await page.context().close();
    }
  });
});
