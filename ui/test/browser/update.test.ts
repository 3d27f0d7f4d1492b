// The update flow in Chromium: a fake desktop bridge whose answers the test scripts (or no bridge and
// a routed release manifest), a scripted server socket, and the page's clock under the test's control.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { stateMessage } from '../../src/testing/fixtures';
import { launchBrowser, newPage, PAGE_ORIGIN, scriptSocket, servePage, type ScriptedSocket } from './harness';
import { DOWNLOADS_PAGE, RELEASE_SERVER } from '../../vite.config';

const SIX_HOURS = 21_600_000;

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

type Reply = { ok: unknown } | { error: unknown };
type Handler = (args: Record<string, unknown> | undefined) => Reply | Promise<Reply>;

/** The page's bridge calls, answered by `handlers` (a command without one is rejected like an unknown command). */
interface FakeBridge {
  handlers: Record<string, Handler>;
  calls: [string, Record<string, unknown> | undefined][];
}

const ok = (value: unknown): Reply => ({ ok: value });
const fail = (error: unknown): Reply => ({ error });
const IDLE = { phase: 'idle', downloaded: 0, total: null, outcome: null, previous: null };
const info = (version: string, more: object = {}) => ({ version, current: '0.18.2', notes: null, skipped: false, ...more });

/** A deferred answer the test gives later. */
function later(): { promise: Promise<Reply>; resolve(r: Reply): void } {
  let resolve: (r: Reply) => void = () => {};
  const promise = new Promise<Reply>((r) => (resolve = r));
  return { promise, resolve };
}

async function openPage(options: { bridge?: Record<string, Handler>; state?: Parameters<typeof stateMessage>[0] }) {
  const page = await newPage(browser);
  await page.addInitScript(() => localStorage.setItem('korvane.onboarded', '1'));
  let bridge: FakeBridge | null = null;
  if (options.bridge) {
    const fake: FakeBridge = { handlers: options.bridge, calls: [] };
    bridge = fake;
    await page.exposeFunction('__fakeBridge', async (name: string, args: Record<string, unknown> | undefined) => {
      fake.calls.push([name, args]);
      const handler = fake.handlers[name];
      return handler ? handler(args) : fail(`Command ${name} not found`);
    });
    await page.addInitScript(() => {
      const call = (window as unknown as { __fakeBridge(n: string, a: unknown): Promise<Reply> }).__fakeBridge;
      (window as unknown as { korvaneDesktop: object }).korvaneDesktop = {
        invoke: async (name: string, args: unknown) => {
          const reply = await call(name, args);
          if ('error' in reply) throw reply.error;
          return reply.ok;
        },
      };
    });
  }
  await page.clock.install();
  await servePage(page);
  const socket = await scriptSocket(page);
  await page.goto(PAGE_ORIGIN);
  await socket.connected();
  const sendState = (changes: Parameters<typeof stateMessage>[0] = {}) =>
    socket.send(stateMessage({ version: '0.18.2', ...options.state, ...changes }));
  sendState();
  await page.locator('#root[data-connected="true"]').waitFor();
  return { page, socket, bridge, sendState };
}

const dialog = (page: Page) => page.locator('.update-dialog');
const buttons = (page: Page) => dialog(page).locator('.update-buttons button').allTextContents();
const banners = (page: Page) => page.locator('.sidebar .banner').allTextContents();
const storedLater = (page: Page) => page.evaluate(() => localStorage.getItem('korvane.updateLater'));

async function close(page: Page) {
  await page.context().close();
}

describe('update dialog in the desktop window', () => {
  it('installs with progress, cannot be closed while busy, reports a failure and honours "Later"', async () => {
    const install = later();
    let status: unknown = IDLE;
    let found: unknown = info('0.19.0', { notes: '- <b>Faster</b> pairing\n\n*  Fewer drops  \n' });
    const { page, bridge } = await openPage({
      state: { links: { steamvr_connected: true } },
      bridge: {
        update_status: () => ok(status),
        check_update: () => ok(found),
        install_update: () => install.promise,
      },
    });
    try {
      const d = dialog(page);
      await expect.poll(() => d.locator('h2').textContent()).toBe('New version available');
      expect(await d.locator('.modal-body > p').first().textContent()).toBe('Korvane 0.19.0 is ready to install. You have 0.18.2 now.');
      // Notes are text: the tag is shown as written, never parsed.
      expect(await d.locator('.update-notes li').allTextContents()).toEqual(['<b>Faster</b> pairing', 'Fewer drops']);
      expect(await d.locator('b').count()).toBe(0);
      expect(await d.getByRole('alert').textContent()).toContain('Close SteamVR before installing');
      expect(await buttons(page)).toEqual(['Later', 'Install and restart']);

      await d.getByRole('button', { name: 'Install and restart' }).click();
      await expect.poll(() => d.getByRole('status').textContent()).toBe('Downloading…');
      expect(await buttons(page)).toEqual([]);
      expect(await d.locator('.update-notes').count()).toBe(0);
      expect(bridge!.calls.find((c) => c[0] === 'install_update')?.[1]).toEqual({ rollback: false });

      // Escape, the backdrop and the close button do nothing during the download.
      await page.keyboard.press('Escape');
      await page.locator('.modal-backdrop').click({ position: { x: 5, y: 5 } });
      expect(await d.getByRole('button', { name: 'Close' }).isDisabled()).toBe(true);
      expect(await d.isVisible()).toBe(true);

      status = { ...IDLE, phase: 'downloading', downloaded: 37, total: 100 };
      await page.clock.runFor(400);
      await expect.poll(() => d.getByRole('status').textContent()).toBe('Downloading… 37%');
      status = { ...IDLE, phase: 'installing', downloaded: 100, total: 100 };
      await page.clock.runFor(400);
      await expect
        .poll(() => d.getByRole('status').textContent())
        .toBe('Installing. The app will close and open again by itself.');

      install.resolve(fail({ code: 'network', detail: 'reset' }));
      await expect
        .poll(() => d.getByRole('alert').first().textContent())
        .toBe('Could not download. Check your internet connection and try again.');
      expect(await buttons(page)).toEqual(['Close', 'Download manually', 'Try again']);

      await d.getByRole('button', { name: 'Close', exact: true }).last().click();
      await d.waitFor({ state: 'detached' });
      expect(JSON.parse((await storedLater(page))!).version).toBe('0.19.0');
      expect(await banners(page)).toEqual(['Version 0.19.0 available']);

      // Postponed: the next check finds the same version and stays quiet; a newer one opens the dialog.
      status = IDLE;
      await page.clock.fastForward(SIX_HOURS);
      await expect.poll(() => bridge!.calls.filter((c) => c[0] === 'check_update').length).toBe(2);
      expect(await d.count()).toBe(0);
      found = info('0.19.1');
      await page.clock.fastForward(SIX_HOURS);
      await expect.poll(() => d.locator('.modal-body > p').first().textContent()).toContain('Korvane 0.19.1');
    } finally {
      await close(page);
    }
  });

  it('a failed last attempt, then a rollback offer with nothing to install', async () => {
    let rollbackAnswer: Reply = ok(null);
    const { page, bridge } = await openPage({
      bridge: {
        update_status: () => ok({ ...IDLE, outcome: { kind: 'failed', to: '0.19.0' }, previous: '0.18.1' }),
        check_update: (args) => (args?.rollback ? rollbackAnswer : ok(info('0.19.0'))),
      },
    });
    try {
      const d = dialog(page);
      await expect
        .poll(() => d.getByRole('alert').first().textContent())
        .toBe('The install of version 0.19.0 did not finish; you are still on 0.18.2. Your current version was not touched.');
      expect(await buttons(page)).toEqual(['Later', 'Download manually', 'Try again']);
      await d.getByRole('button', { name: 'Later' }).click();
      await d.waitFor({ state: 'detached' });

      // The General tab offers going back; the program has no signed previous version.
      await page.getByRole('button', { name: 'Settings' }).click();
      await page.getByRole('tab', { name: 'General' }).click();
      expect(await page.getByText('You updated from 0.18.1.').count()).toBe(1);
      await page.getByRole('button', { name: 'Go back to 0.18.1' }).click();
      await expect.poll(() => d.locator('h2').textContent()).toBe('Go back to the previous version');
      expect(await d.getByRole('alert').first().textContent()).toBe('There is no automatic installer available right now.');
      expect(await buttons(page)).toEqual(['Close', 'Download manually']);
      expect(bridge!.calls.at(-1)).toEqual(['check_update', { rollback: true }]);

      // Closing a rollback offer stores no postponement; the same version found again still stays closed.
      await page.evaluate(() => localStorage.removeItem('korvane.updateLater'));
      await page.keyboard.press('Escape');
      await d.waitFor({ state: 'detached' });
      expect(await storedLater(page)).toBeNull();
      await page.clock.fastForward(SIX_HOURS);
      await expect.poll(() => bridge!.calls.filter((c) => c[0] === 'check_update' && !c[1]?.rollback).length).toBe(2);
      expect(await d.count()).toBe(0);

      // An offer found: the confirmation and the go-back button.
      rollbackAnswer = ok(info('0.18.1'));
      await page.getByRole('button', { name: 'Settings' }).click();
      await page.getByRole('tab', { name: 'General' }).click();
      await page.getByRole('button', { name: 'Go back to 0.18.1' }).click();
      await expect.poll(() => d.locator('.modal-body > p').first().textContent()).toBe(
        'Korvane 0.18.1 will be installed again instead of 0.18.2. The app restarts. We will not open the notice for 0.18.2 again.',
      );
      expect(await buttons(page)).toEqual(['Later', 'Go back and restart']);
    } finally {
      await close(page);
    }
  });

  it('with the check switched off: no calls, no banners, no rollback button', async () => {
    const { page, bridge, sendState } = await openPage({
      state: { settings: { updates: { check: false } } },
      bridge: {
        update_status: () => ok({ ...IDLE, outcome: { kind: 'updated', from: '0.18.1', to: '0.18.2' }, previous: '0.18.1' }),
        check_update: () => ok(info('0.19.0', { skipped: true })),
      },
    });
    try {
      const rollbackLine = page.getByText('You updated from 0.18.1.');
      await page.clock.fastForward(SIX_HOURS);
      expect(bridge!.calls).toEqual([]);
      expect(await banners(page)).toEqual([]);

      sendState({ settings: { updates: { check: true } } });
      await expect.poll(() => banners(page)).toEqual(['Updated to 0.18.2', 'Version 0.19.0 available']);
      expect(await dialog(page).count()).toBe(0); // skipped: only the banner
      await page.getByRole('button', { name: 'Settings' }).click();
      await page.getByRole('tab', { name: 'General' }).click();
      await rollbackLine.waitFor();

      sendState({ settings: { updates: { check: false } } });
      await expect.poll(() => banners(page)).toEqual([]);
      expect(await rollbackLine.count()).toBe(0);
    } finally {
      await close(page);
    }
  });
});

describe('update flow in a plain browser', () => {
  it('reads the manifest itself and offers only the downloads page', async () => {
    const page = await newPage(browser);
    try {
      await page.route(`${RELEASE_SERVER}/server/latest.json`, (route) =>
        route.fulfill({ json: { version: '0.19.0', notes: '- One' } }),
      );
      await page.addInitScript(() => localStorage.setItem('korvane.onboarded', '1'));
      await servePage(page);
      const socket: ScriptedSocket = await scriptSocket(page);
      await page.goto(PAGE_ORIGIN);
      await socket.connected();
      socket.send(stateMessage({ version: '0.18.2' }));

      await expect.poll(() => banners(page)).toEqual(['Version 0.19.0 available']);
      expect(await dialog(page).count()).toBe(0);
      await page.getByRole('button', { name: 'Version 0.19.0 available' }).click();
      const d = dialog(page);
      expect(await d.locator('.modal-body > p').first().textContent()).toBe('Korvane 0.19.0 is out. You have 0.18.2 now.');
      expect(await buttons(page)).toEqual(['Later', 'Go to downloads']);
      expect(await d.getByRole('alert').count()).toBe(0);

      const request = page.context().waitForEvent('request', (r) => r.url() === DOWNLOADS_PAGE);
      await d.getByRole('button', { name: 'Go to downloads' }).click();
      expect((await request).url()).toBe(DOWNLOADS_PAGE);
    } finally {
      await close(page);
    }
  });
});
