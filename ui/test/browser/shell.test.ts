import { rm } from 'node:fs/promises';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { stateMessage } from '../../src/testing/fixtures';
import { buildFixture, launchBrowser, newPage, PAGE_ORIGIN, pauseSoon, scriptSocket, seriousViolations, servePage, type ScriptedSocket } from './harness';

let browser: Browser;
let fixtureDir: string;
beforeAll(async () => {
  [browser, fixtureDir] = await Promise.all([launchBrowser(), buildFixture()]);
});
afterAll(async () => {
  await browser?.close();
  if (fixtureDir) await rm(fixtureDir, { recursive: true, force: true });
});

/** A page of `dir` with a fake clock, connected to a scripted server that has sent one "state". */
async function openPage(options: { dir?: string; onboarded?: boolean } = {}): Promise<{ page: Page; socket: ScriptedSocket }> {
  const page = await newPage(browser);
  if (options.onboarded) await page.addInitScript(() => localStorage.setItem('korvane.onboarded', '1'));
  await page.clock.install();
  await servePage(page, options.dir);
  const socket = await scriptSocket(page);
  await page.goto(PAGE_ORIGIN);
  await socket.connected();
  socket.send(stateMessage());
  await page.locator('#root[data-connected="true"]').waitFor();
  return { page, socket };
}

const focused = (page: Page) => page.evaluate(() => document.activeElement?.textContent?.trim() ?? '');

describe('welcome dialog', () => {
  it('shows for an all-generic list with the focus on "Get started", traps Tab, and Escape closes it for good', async () => {
    const { page } = await openPage();
    try {
      const dialog = page.getByRole('dialog', { name: 'Welcome to Korvane' });
      await dialog.waitFor();
      expect(await focused(page)).toBe('Get started');
      await page.keyboard.press('Tab');
      expect(await focused(page)).toBe('I know how it works');
      await page.keyboard.press('Shift+Tab');
      expect(await focused(page)).toBe('Get started');

      // Reduced motion cuts the dialog's entrance to almost nothing.
      const duration = () => dialog.evaluate((el) => parseFloat(getComputedStyle(el).animationDuration));
      expect(await duration()).toBeCloseTo(0.2);
      await page.emulateMedia({ reducedMotion: 'reduce' });
      expect(await duration()).toBeLessThan(0.001);

      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      expect(await page.evaluate(() => localStorage.getItem('korvane.onboarded'))).toBe('1');
    } finally {
      await page.context().close();
    }
  });
});

describe('notices', () => {
  it('an info leaves after 4 s, an error stays until closed', async () => {
    const { page, socket } = await openPage({ onboarded: true });
    try {
      // With the clock paused, the time the notices take to arrive on a loaded machine cannot use up
      // the info's 4 s. Jumps fire each due timer once: the Connect screen's preview canvas does not
      // draw every frame of them.
      await pauseSoon(page);
      socket.send({ type: 'notice', level: 'info', message: 'Receiver found' });
      socket.send({ type: 'notice', level: 'error', message: 'Port busy' });
      const notices = page.locator('.notice');
      await expect.poll(() => notices.allTextContents()).toEqual(['Receiver found', 'Port busy']);
      await page.clock.fastForward(3000);
      expect(await notices.count()).toBe(2);
      await page.clock.fastForward(1500);
      await expect.poll(() => notices.allTextContents()).toEqual(['Port busy']);
      await page.clock.fastForward(60_000);
      await notices.getByRole('button', { name: 'Close' }).dispatchEvent('click');
      await expect.poll(() => notices.count()).toBe(0);
    } finally {
      await page.context().close();
    }
  });
});

describe('appearance', () => {
  it('"auto" follows the system colour scheme and the theme-color meta follows', async () => {
    const { page } = await openPage({ onboarded: true });
    try {
      const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
      const meta = () => page.evaluate(() => document.querySelector<HTMLMetaElement>('meta[name="theme-color"]')!.content);
      expect([await theme(), await meta()]).toEqual(['neon', '#05060c']);

      await page.emulateMedia({ colorScheme: 'dark' });
      await page.getByRole('radio', { name: 'Automatic' }).click();
      await page.emulateMedia({ colorScheme: 'light' });
      await expect.poll(theme).toBe('day');
      expect(await meta()).toBe('#f2f4fa');
      await page.emulateMedia({ colorScheme: 'dark' });
      await expect.poll(theme).toBe('neon');
      expect(await meta()).toBe('#05060c');

      // Outside "auto" the system's change has no effect.
      await page.getByRole('radio', { name: 'Night' }).click();
      await page.emulateMedia({ colorScheme: 'light' });
      await page.waitForTimeout(50);
      expect(await theme()).toBe('neon');
    } finally {
      await page.context().close();
    }
  });

  it('the keyboard alone works the sidebar and the drawer; axe finds nothing serious in day and neon', async () => {
    const { page } = await openPage({ onboarded: true });
    try {
      const problems: string[] = [];
      for (const themeName of ['Day', 'Neon']) {
        // Reach Settings by Tab alone, open it with Enter, walk to the General tab.
        await page.locator('body').focus();
        for (let i = 0; i < 40 && (await focused(page)) !== 'Settings'; i++) await page.keyboard.press('Tab');
        expect(await focused(page)).toBe('Settings');
        await page.keyboard.press('Enter');
        const drawer = page.getByRole('dialog', { name: 'Settings' });
        await expect.poll(() => drawer.evaluate((el) => el.contains(document.activeElement))).toBe(true);
        for (let i = 0; i < 10 && (await focused(page)) !== 'General'; i++) await page.keyboard.press('Tab');
        await page.keyboard.press('Enter');
        for (let i = 0; i < 20 && (await focused(page)) !== themeName; i++) await page.keyboard.press('Tab');
        await page.keyboard.press('Enter');
        await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe(themeName.toLowerCase());

        const advanced = drawer.getByRole('switch', { name: 'Advanced mode' });
        await advanced.focus();
        await page.keyboard.press('Space');
        expect(await advanced.getAttribute('aria-checked')).toBe('true');
        await page.keyboard.press('Space');

        await page.clock.runFor(300); // the slide
        problems.push(...(await seriousViolations(page)).map((p) => `${themeName} drawer: ${p}`));
        await page.keyboard.press('Escape');
        await expect.poll(() => focused(page)).toBe('Settings');
        await page.clock.runFor(300);
        problems.push(...(await seriousViolations(page)).map((p) => `${themeName} layout: ${p}`));
      }
      expect(problems).toEqual([]);
    } finally {
      await page.context().close();
    }
  });

  it('axe finds nothing serious on the welcome dialog in day and neon', async () => {
    const problems: string[] = [];
    for (const theme of ['day', 'neon']) {
      const page = await newPage(browser);
      try {
        await page.addInitScript((t) => localStorage.setItem('korvane.theme', JSON.stringify({ mode: 'light', light: 'day', dark: 'neon', ...(t === 'neon' ? { mode: 'dark' } : {}) })), theme);
        await servePage(page);
        const socket = await scriptSocket(page);
        await page.goto(PAGE_ORIGIN);
        await socket.connected();
        socket.send(stateMessage());
        await page.getByRole('dialog', { name: 'Welcome to Korvane' }).waitFor();
        expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
        await page.waitForTimeout(250); // the entrance
        problems.push(...(await seriousViolations(page)).map((p) => `${theme}: ${p}`));
      } finally {
        await page.context().close();
      }
    }
    expect(problems).toEqual([]);
  });
});

describe('layers', () => {
  it('the countdown shows 3, 2, 1 and runs done; Escape runs only cancel', async () => {
    const { page } = await openPage({ dir: fixtureDir, onboarded: true });
    try {
      const number = page.locator('.countdown-number');
      await page.evaluate(() => window.fixture.countdown(3));
      const seen: string[] = [];
      for (let i = 0; i < 3; i++) {
        seen.push((await number.textContent()) ?? '');
        await page.clock.runFor(1000);
      }
      expect(seen).toEqual(['3', '2', '1']);
      await expect.poll(() => page.evaluate(() => window.fixture.log.join())).toBe('done');
      expect(await number.count()).toBe(0);

      await page.evaluate(() => window.fixture.countdown(3));
      await page.clock.runFor(1500);
      await page.keyboard.press('Escape');
      await page.clock.runFor(5000);
      expect(await page.evaluate(() => window.fixture.log.join())).toBe('done,cancel');
      expect(await number.count()).toBe(0);
    } finally {
      await page.context().close();
    }
  });

  it('a dialog traps Tab both ways and gives the focus back; one Escape closes a dialog and the drawer together', async () => {
    const { page } = await openPage({ dir: fixtureDir, onboarded: true });
    try {
      const opener = page.getByRole('button', { name: 'Open dialog' });
      await opener.focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name: 'Test dialog' });
      await dialog.waitFor();
      const first = await focused(page); // the close button (an icon, so no text)
      expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Close');
      await page.keyboard.press('Shift+Tab');
      expect(await focused(page)).toBe('Last');
      await page.keyboard.press('Tab');
      expect(await focused(page)).toBe(first);
      expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Close');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      expect(await focused(page)).toBe('Open dialog');

      await page.evaluate(() => {
        window.fixture.openDrawer();
        window.fixture.openDialog();
      });
      await dialog.waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      expect(await page.locator('.drawer-layer.open').count()).toBe(0);
    } finally {
      await page.context().close();
    }
  });
});
