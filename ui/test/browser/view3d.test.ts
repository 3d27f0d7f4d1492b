// The 3-D body view in Chromium with software WebGL 2, on the e2e build of the page (which exposes the
// views' state as `window.__korvane3d`). The page's clock is paused once it is connected, so frames
// (requestAnimationFrame) and timers move only when a test runs the clock.
import { existsSync } from 'node:fs';
import { cp, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Quaternion, Vector3 } from 'three';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { frameMessage, stateMessage, trackerView, yaw } from '../../src/testing/fixtures';
import type { Quat } from '../../src/store/types';
import {
  E2E_DIR,
  expectWebGl2,
  launchBrowser,
  newPage,
  PAGE_ORIGIN,
  pauseSoon,
  scriptSocket,
  servePage,
  startServer,
  type ScriptedSocket,
} from './harness';

interface Snapshot {
  status: string;
  avatar: string | null;
  bones: Record<string, Quat>;
  hips: [number, number, number] | null;
  scale: number | null;
  fallback: boolean;
  background: string | null;
  keyLight: number | null;
}

let browser: Browser;
beforeAll(async () => {
  if (!existsSync(join(E2E_DIR, 'index.html'))) throw new Error(`no e2e build in ${E2E_DIR}: run \`npm run build:e2e\``);
  browser = await launchBrowser({ webgl: true });
});
afterAll(async () => {
  await browser?.close();
});

const snapshot = (page: Page) =>
  page.evaluate(() => (window as unknown as { __korvane3d?: { body?: { snapshot(): unknown } } }).__korvane3d?.body?.snapshot() ?? null) as Promise<Snapshot | null>;

/** A fresh page (welcome dialog already closed) with counting of avatar requests. */
async function openPage(url?: string): Promise<{ page: Page; avatarRequests: () => number }> {
  const page = await newPage(browser);
  await page.setViewportSize({ width: 1000, height: 640 }); // SwiftShader draws every pixel on the CPU
  await page.addInitScript(() => localStorage.setItem('korvane.onboarded', '1'));
  let requests = 0;
  page.on('request', (r) => void (r.url().endsWith('/models/avatar.vrm') && requests++));
  if (url === undefined) await servePage(page, E2E_DIR);
  return { page, avatarRequests: () => requests };
}

/** The page on a scripted socket that has sent a "state" of a 1.9 m body; the clock paused afterwards. */
async function scripted(page: Page): Promise<ScriptedSocket> {
  const socket = await scriptSocket(page);
  await page.clock.install();
  await page.goto(`${PAGE_ORIGIN}/`);
  await expectWebGl2(page);
  await socket.connected();
  socket.send(stateMessage({ settings: { body: { height: 1.9, upper_leg: 0.48, lower_leg: 0.46 } } }));
  await page.locator('#root[data-connected="true"]').waitFor();
  await pauseSoon(page, 100);
  return socket;
}

/** Waits (in real time) for `check` to hold, moving the paused clock by one frame between looks. */
async function until<T>(page: Page, look: () => Promise<T>, check: (v: T) => boolean, timeout = 20_000): Promise<T> {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await look();
    if (check(value)) return value;
    if (Date.now() > end) throw new Error(`timed out; last value: ${JSON.stringify(value)}`);
    await page.clock.runFor(16);
  }
}

const step = (page: Page, name: string) => page.locator('.step-item', { hasText: name }).click();

function expectQuat(actual: Quat | undefined, expected: Quaternion) {
  expect(actual).toBeDefined();
  expect(Math.abs(new Quaternion(...actual!).dot(expected))).toBeCloseTo(1, 4);
}

describe('3-D body view', () => {
  it('poses the loaded avatar from the skeleton, recolours with the theme and keeps the avatar across screens', async () => {
    const { page, avatarRequests } = await openPage();
    try {
      const socket = await scripted(page);
      await step(page, 'Calibrate');
      await until(page, () => snapshot(page), (s) => s?.status === 'ready');
      await until(page, () => page.locator('.viewport-loading').count(), (n) => n === 0);

      const frame = frameMessage([trackerView(0, { role: 'waist' })], ['waist']);
      frame.skeleton.joints = { hip: [0.1, 0.95, 0.2] };
      frame.skeleton.bones = { hip: yaw(0.5), left_upper_arm: [0, 0, 0, 1] };
      socket.send(frame);
      await page.clock.runFor(200); // the first frame with a bone takes it as it is; later ones smooth

      const posed = (await snapshot(page))!;
      expect(posed.fallback).toBe(false);
      expectQuat(posed.bones.hips, new Quaternion(...yaw(0.5)));
      // Between the hips and the arm no bone was set, so the arm is relative to the hips; +80° about z.
      const arm = new Quaternion(...yaw(0.5)).invert().multiply(new Quaternion().setFromAxisAngle(new Vector3(0, 0, 1), (80 * Math.PI) / 180));
      expectQuat(posed.bones.leftUpperArm, arm);
      expect(posed.scale).toBeCloseTo(1.016, 6); // rest hips at 1.0 m
      posed.hips!.forEach((v, i) => expect(v).toBeCloseTo([0.1, 0.95, 0.2][i]!, 5));

      const requests = avatarRequests();
      expect(requests).toBeLessThanOrEqual(2); // the body view's and the pose preview's
      const night = posed.background;
      await page.locator('.mode-switch [aria-label="Day"]').click();
      await page.clock.runFor(100);
      const day = (await snapshot(page))!;
      expect(day.background).not.toBe(night);
      expect(day.background).toBe('e9edf6');
      expect(day.keyLight).toBeCloseTo(2.2 * 0.75, 6);
      expect(avatarRequests()).toBe(requests);

      await step(page, 'Live');
      await page.clock.runFor(100);
      expect((await snapshot(page))!.avatar).toBe(posed.avatar);
      await step(page, 'Connect');
      await page.clock.runFor(100);
      expect(await page.locator('.viewport-card').getAttribute('data-slot')).toBe('hidden');
      expect((await snapshot(page))!.avatar).toBe(posed.avatar);
      expect(avatarRequests()).toBe(requests);
    } finally {
      await page.context().close();
    }
  });

  it('leaves the number labels alone while the body stands still', async () => {
    const { page } = await openPage();
    try {
      const socket = await scripted(page);
      await step(page, 'Assign');
      await until(page, () => snapshot(page), (s) => s?.status === 'ready');
      const frame = frameMessage([trackerView(0, { role: 'left_knee' }), trackerView(1, { role: 'chest' })]);
      frame.skeleton.joints = { hip: [0, 0.95, 0], left_hip: [0.1, 0.93, 0], left_knee: [0.1, 0.5, 0], neck: [0, 1.5, 0], chest: [0, 1.3, 0] };
      socket.send(frame);
      // The camera eases towards the hip: let it arrive, then watch the labels for a second of frames.
      await page.clock.runFor(4000);
      expect(await page.locator('.viewport-label:not([hidden])').count()).toBe(2);
      await page.evaluate(() => {
        const w = window as unknown as { labelWrites: number };
        w.labelWrites = 0;
        new MutationObserver((records) => (w.labelWrites += records.length)).observe(document.querySelector('.viewport-labels')!, {
          subtree: true,
          attributes: true,
          childList: true,
          characterData: true,
        });
      });
      for (let i = 0; i < 5; i++) socket.send(frame);
      await page.clock.runFor(1000);
      expect(await page.evaluate(() => (window as unknown as { labelWrites: number }).labelWrites)).toBe(0);
    } finally {
      await page.context().close();
    }
  }, 90_000);

  it('shows the line drawing in a countdown opened right after the avatar loaded, then the 3-D pose', async () => {
    const { page } = await openPage();
    try {
      // The preview is made 1500 ms of page time after the avatar is ready: the avatar waits until the
      // clock is paused, or a loaded machine could let that time pass before the countdown opens.
      let release = () => {};
      const paused = new Promise<void>((resolve) => (release = resolve));
      await page.route('**/models/avatar.vrm', async (route) => {
        await paused;
        await route.fallback();
      });
      await scripted(page);
      release();
      await until(
        page,
        () => page.evaluate(() => !!(window as unknown as { __korvane3d?: { poseAvatar?: unknown } }).__korvane3d?.poseAvatar),
        (loaded) => loaded,
      );
      await page.evaluate(() =>
        (window as unknown as { __korvane3d: { shell: { openCountdown(r: object): void } } }).__korvane3d.shell.openCountdown({
          title: 'Mounting',
          illustration: 'mounting',
          instruction: 'Crouch like a skier.',
          seconds: 30,
          onDone: () => undefined,
        }),
      );
      await expect.poll(() => page.locator('.pose-box .pose-drawing[data-kind="mounting"]').count()).toBe(1);
      expect(await page.locator('.pose-box canvas').count()).toBe(0);

      await page.clock.runFor(1500);
      await until(page, () => page.locator('.pose-box[data-warm="true"] .pose-mount canvas').count(), (n) => n === 1);
      expect(await page.locator('.pose-box .pose-drawing').count()).toBe(0);
    } finally {
      await page.context().close();
    }
  });

  it('served by motion-tracker without the avatar file, shows the stand-in figure', async () => {
    const folder = await mkdtemp(join(tmpdir(), 'korvane-noavatar-'));
    await cp(E2E_DIR, folder, { recursive: true });
    await rm(join(folder, 'models/avatar.vrm'));
    const server = await startServer({ staticDir: folder });
    const { page } = await openPage(server.url);
    try {
      const answer = await page.goto(server.url);
      expect(answer?.ok()).toBe(true);
      await expectWebGl2(page);
      await page.locator('#root[data-connected="true"]').waitFor();
      await step(page, 'Calibrate');
      await expect.poll(async () => (await snapshot(page))?.status, { timeout: 20_000 }).toBe('failed');
      expect((await snapshot(page))!.fallback).toBe(true);
      expect(await page.locator('.viewport-loading').count()).toBe(0);
    } finally {
      await page.context().close();
      await server.remove();
      await rm(folder, { recursive: true, force: true });
    }
  });
});
