// The screens on a scripted server with the page clock: the feet reset's two countdowns, the
// assignment by motion, keyboard use and axe on every screen and tab.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { frameMessage, stateMessage, trackerView, yaw } from '../../src/testing/fixtures';
import type { TrackerView } from '../../src/store/types';
import { launchBrowser, newPage, PAGE_ORIGIN, pauseSoon, scriptSocket, seriousViolations, servePage, type ScriptedSocket } from './harness';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const TRACKERS: TrackerView[] = [
  trackerView(0, { role: 'chest', calibrated: true, mounting_calibrated: true }),
  trackerView(1, { role: 'left_foot', calibrated: true }),
  trackerView(2, { role: 'right_foot', calibrated: true }),
  trackerView(3, { role: 'generic' }),
  trackerView(4, { role: 'generic' }),
  trackerView(5, { role: 'generic', active: false }),
];

/** The page in advanced mode on a scripted server that has sent a "state" and one frame. */
async function openPage(options: { clock?: boolean } = {}): Promise<{ page: Page; socket: ScriptedSocket }> {
  const page = await newPage(browser);
  await page.addInitScript(() => {
    localStorage.setItem('korvane.onboarded', '1');
    localStorage.setItem('korvane.advanced', '1');
  });
  if (options.clock !== false) await page.clock.install();
  await servePage(page);
  const socket = await scriptSocket(page);
  await page.goto(PAGE_ORIGIN);
  await socket.connected();
  socket.send(stateMessage({ profiles: ['ten'] }));
  socket.send(frameMessage(TRACKERS, ['chest', 'left_foot']));
  await page.locator('#root[data-connected="true"]').waitFor({ timeout: 15_000 });
  if (options.clock !== false) await page.clock.runFor(250);
  else await page.locator('.sidebar [data-step="connect"].done').waitFor({ timeout: 15_000 });
  return { page, socket };
}

// The installed clock fakes requestAnimationFrame, on which Playwright's click waits for a stable
// element: buttons are clicked by dispatching the event.
const commands = (socket: ScriptedSocket, type: string) => socket.received.filter((c) => (c as { type: string }).type === type);
const step = (page: Page, id: string) => page.locator(`.sidebar [data-step="${id}"]`).dispatchEvent('click');

/** Presses Tab (or Shift+Tab) until the named control has the focus. */
async function tabTo(page: Page, role: 'button' | 'tab' | 'switch' | 'slider', name: string, direction: 'forward' | 'back' = 'forward'): Promise<void> {
  const target = page.getByRole(role, { name, exact: true });
  for (let i = 0; i < 80; i++) {
    if (await target.evaluate((el) => el === document.activeElement)) return;
    await page.keyboard.press(direction === 'back' ? 'Shift+Tab' : 'Tab');
  }
  throw new Error(`${role} "${name}" never took the focus`);
}

describe('calibrate screen', () => {
  it('calibrates the feet twice, the second countdown 600 ms after the first reset', async () => {
    const { page, socket } = await openPage();
    try {
      await step(page, 'calibrate');
      const start = page.getByRole('button', { name: 'Start: Calibrate feet' });
      await start.waitFor({ timeout: 15_000 });
      // The page's time stands still from here, before the countdown opens, so a slow machine's wall
      // clock can run neither the countdown nor the 600 ms gap out while the test looks (the jump to
      // the pause only runs the sampler). A short run lets the countdown's effect start its timer;
      // jumps fire each due timer once, so the pose preview's animation frames are not all drawn.
      await pauseSoon(page);
      await start.dispatchEvent('click');
      await page.getByRole('dialog', { name: /CALIBRATE FEET · LEFT FOOT/ }).waitFor({ timeout: 15_000 });
      await page.clock.runFor(200);
      await page.clock.fastForward(4100);
      await expect.poll(() => commands(socket, 'reset')).toEqual([{ type: 'reset', kind: 'foot_mounting' }]);
      await page.clock.fastForward(300);
      expect(await page.getByRole('dialog', { name: /RIGHT FOOT/ }).count()).toBe(0);
      await page.clock.fastForward(400);
      await page.getByRole('dialog', { name: /RIGHT FOOT/ }).waitFor({ timeout: 15_000 });
      await page.clock.runFor(200);
      await page.clock.fastForward(4100);
      await expect.poll(() => commands(socket, 'reset')).toHaveLength(2);
    } finally {
      await page.context().close();
    }
  });
});

describe('sliders that send only a change', () => {
  it('filtering: smoothing presses no button, Prediction keeps the stored amount, the amount sends on a change only', async () => {
    const { page, socket } = await openPage({ clock: false });
    try {
      const filtering = { mode: 'smoothing', amount: 0.35 } as const;
      socket.send(stateMessage({ settings: { filtering } }));
      await step(page, 'calibrate');
      const group = page.getByRole('group', { name: 'Motion filtering' });
      await group.getByRole('button', { name: 'Prediction' }).waitFor({ timeout: 15_000 });
      for (const name of ['No filter', 'Prediction']) expect(await group.getByRole('button', { name }).getAttribute('aria-pressed')).toBe('false');
      expect(await page.getByRole('slider', { name: 'Amount' }).count()).toBe(0);
      await group.getByRole('button', { name: 'Prediction' }).dispatchEvent('click');
      expect(commands(socket, 'set_filtering')).toEqual([{ type: 'set_filtering', filtering: { mode: 'prediction', amount: 0.35 } }]);

      socket.send(stateMessage({ settings: { filtering: { mode: 'prediction', amount: 0.35 } } }));
      const amount = page.getByRole('slider', { name: 'Amount' });
      await amount.waitFor({ timeout: 15_000 });
      expect(await page.locator('.filtering .mono').textContent()).toBe('35 %');
      await amount.focus();
      await page.keyboard.press('Shift'); // a key released at the stored amount
      await amount.dispatchEvent('pointerup');
      expect(commands(socket, 'set_filtering')).toHaveLength(1);
      await page.keyboard.press('ArrowRight');
      await expect.poll(() => commands(socket, 'set_filtering')).toHaveLength(2);
      expect((commands(socket, 'set_filtering')[1] as { filtering: { mode: string; amount: number } }).filtering.mode).toBe('prediction');
      expect((commands(socket, 'set_filtering')[1] as { filtering: { amount: number } }).filtering.amount).toBeCloseTo(0.4, 6);

      // The SteamVR extra smoothing: 0 reads "Off", and a release at the stored value sends nothing.
      await page.getByRole('button', { name: 'Settings', exact: true }).dispatchEvent('click');
      await page.getByRole('tab', { name: 'Games' }).dispatchEvent('click');
      const smoothing = page.getByRole('slider', { name: 'Extra smoothing' });
      await smoothing.waitFor({ timeout: 15_000 });
      expect(await page.locator('.field', { has: smoothing }).locator('.mono').textContent()).toBe('Off');
      await smoothing.focus();
      await page.keyboard.press('Shift');
      await smoothing.dispatchEvent('pointerup');
      expect(commands(socket, 'set_steamvr')).toEqual([]);
      await page.keyboard.press('ArrowRight');
      await expect.poll(() => commands(socket, 'set_steamvr')).toEqual([
        { type: 'set_steamvr', steamvr: { ...stateMessage().settings.steamvr, extra_smoothing_ms: 5 } },
      ]);
    } finally {
      await page.context().close();
    }
  }, 60_000);
});

describe('assign screen', () => {
  it('assigns the selected role to the one tracker that turns, once, and clears the selection', async () => {
    const { page, socket } = await openPage();
    try {
      await step(page, 'assign');
      const role = page.locator('[data-role="left_knee"]');
      await role.dispatchEvent('click');
      expect(await role.getAttribute('aria-pressed')).toBe('true');
      const banner = page.getByText('Move the tracker on your left thigh');
      await banner.waitFor({ timeout: 15_000 });
      for (let i = 1; i <= 8; i++) {
        socket.send(frameMessage(TRACKERS.map((tr) => (tr.id === 4 ? { ...tr, rotation: yaw(i * 0.6) } : tr))));
        await page.clock.runFor(200);
      }
      await expect.poll(() => commands(socket, 'set_role')).toEqual([{ type: 'set_role', tracker_id: 4, role: 'left_knee' }]);
      await banner.waitFor({ state: 'detached' });
      expect(await role.getAttribute('aria-pressed')).toBe('false');
    } finally {
      await page.context().close();
    }
  });
});

describe('keyboard and accessibility', () => {
  it('the keyboard alone works the role grid, the details dialog and the reset rows', async () => {
    const { page, socket } = await openPage({ clock: false });
    try {
      await step(page, 'assign');
      await page.locator('[data-role="waist"]').focus();
      await page.keyboard.press('Enter');
      expect(await page.locator('[data-role="waist"]').getAttribute('aria-pressed')).toBe('true');
      await page.keyboard.press('Space');
      expect(await page.locator('[data-role="waist"]').getAttribute('aria-pressed')).toBe('false');

      await page.getByRole('button', { name: 'TRACKER 4' }).focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name: 'Tracker 4' });
      await dialog.waitFor({ timeout: 15_000 });
      await dialog.getByLabel('Name').focus();
      await page.keyboard.type('Knee');
      await page.keyboard.press('Tab');
      await expect.poll(() => commands(socket, 'set_name')).toEqual([{ type: 'set_name', tracker_id: 3, name: 'Knee' }]);
      await page.keyboard.press('ArrowDown'); // the body part list has the focus
      await expect.poll(() => commands(socket, 'set_role')).toEqual([{ type: 'set_role', tracker_id: 3, role: 'head' }]);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });

      await step(page, 'calibrate');
      await page.getByRole('button', { name: 'Reorient: Reorient' }).focus();
      await page.keyboard.press('Enter');
      expect(commands(socket, 'reset')).toEqual([{ type: 'reset', kind: 'yaw' }]);
    } finally {
      await page.context().close();
    }
  });

  it('the keyboard alone opens both tabs of the settings and works a switch and a slider in them', async () => {
    const { page, socket } = await openPage({ clock: false });
    try {
      await tabTo(page, 'button', 'Settings');
      await page.keyboard.press('Enter');
      await tabTo(page, 'tab', 'Games');
      await page.keyboard.press('Enter');
      expect(await page.getByRole('tab', { name: 'Games' }).getAttribute('aria-selected')).toBe('true');
      await tabTo(page, 'switch', 'SteamVR');
      await page.keyboard.press('Space');
      await expect.poll(() => commands(socket, 'set_steamvr')).toEqual([{ type: 'set_steamvr', steamvr: { ...stateMessage().settings.steamvr, enabled: false } }]);

      await tabTo(page, 'tab', 'Your body', 'back');
      await page.keyboard.press('Enter');
      expect(await page.getByRole('tab', { name: 'Your body' }).getAttribute('aria-selected')).toBe('true');
      await tabTo(page, 'slider', 'Height');
      await page.keyboard.press('ArrowRight');
      // (The Tab key's release on the slider sends the unchanged height first.)
      const raised = stateMessage().settings.body.height + 0.01;
      await expect.poll(() => (commands(socket, 'set_height').at(-1) as { height: number } | undefined)?.height).toBeCloseTo(raised, 5);
      await tabTo(page, 'switch', 'Planted feet');
      await page.keyboard.press('Space');
      await expect.poll(() => commands(socket, 'set_feet')).toEqual([{ type: 'set_feet', feet: { ...stateMessage().settings.feet, plant: true } }]);
    } finally {
      await page.context().close();
    }
  }, 90_000);

  // Five axe runs over a page with a live 3-D canvas: slow on a loaded machine.
  it('axe finds nothing serious on the three screens and both tabs', async () => {
    const { page } = await openPage({ clock: false });
    try {
      const found: Record<string, string[]> = {};
      for (const id of ['assign', 'calibrate', 'live']) {
        await step(page, id);
        await page.locator('.step-header').waitFor({ timeout: 15_000 });
        found[id] = await seriousViolations(page);
      }
      // Live: the virtual tracker box counts the frame's outputs; an inactive tracker reads "No signal".
      expect(await page.getByText('Sending 2 virtual trackers').count()).toBe(1);
      expect(await page.locator('.live-trackers li').nth(5).textContent()).toContain('Unassigned · No signal');
      await page.getByRole('button', { name: 'Settings', exact: true }).dispatchEvent('click');
      for (const tab of ['Games', 'Your body']) {
        await page.getByRole('tab', { name: tab }).dispatchEvent('click');
        await page.clock.runFor(300);
        found[tab] = await seriousViolations(page);
      }
      expect(found).toEqual({ assign: [], calibrate: [], live: [], Games: [], 'Your body': [] });
    } finally {
      await page.context().close();
    }
  }, 90_000);
});
