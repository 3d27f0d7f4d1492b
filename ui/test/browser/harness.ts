// The browser-test harness shared by every page test.
//
//   const browser = await launchBrowser();            // Debian's Chromium, fresh profile, loopback only
//   const server = await startServer();               // motion-tracker on a free port, temp settings dir
//   const page = await newPage(browser);
//   await page.goto(server.url);                      // the built page, served by the server itself
//   ...
//   await server.stop(); await browser.close();
//
// Without a server: `await servePage(page)` serves ui/dist from a fake loopback origin (or, with
// `buildFixture()`, a test page that can open a countdown and stack dialogs), and
// `await scriptSocket(page)` answers the page's WebSocket with a scripted server whose messages the
// test pushes (`socket.send(stateMessage())`) and whose received commands it reads; install
// `page.clock` before `goto` to drive the page's timers.
//
// Every request to a host other than 127.0.0.1 is aborted. Run `npm run build` first (CTest does);
// the server binary is $KORVANE_SERVER or build/server/app/motion-tracker.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import AxeBuilder from '@axe-core/playwright';
import { chromium, type Browser, type Page, type WebSocketRoute } from 'playwright-core';

export const UI_DIR = resolve(import.meta.dirname, '../..');
export const DIST_DIR = join(UI_DIR, 'dist');
export const SERVER_BIN = process.env.KORVANE_SERVER ?? resolve(UI_DIR, '../build/server/app/motion-tracker');
const CHROMIUM = process.env.KORVANE_CHROMIUM ?? '/usr/bin/chromium';

/**
 * Debian's Chromium with a fresh profile. With `webgl`, pages get WebGL 2 from SwiftShader (software);
 * check it with `expectWebGl2(page)` before a 3-D test.
 */
export async function launchBrowser(options: { webgl?: boolean } = {}): Promise<Browser> {
  // Playwright gives every launch a fresh temporary user-data-dir; the flags keep Chromium off the network.
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      ...(options.webgl ? ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'] : ['--disable-gpu']),
      '--disable-quic',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

/** A page in a fresh context whose requests may only go to 127.0.0.1. */
export async function newPage(browser: Browser, options: { locale?: string } = {}): Promise<Page> {
  const context = await browser.newContext({ locale: options.locale ?? 'en-US' });
  await context.route('**/*', (route) => {
    const host = new URL(route.request().url()).hostname;
    return host === '127.0.0.1' ? route.fallback() : route.abort();
  });
  return context.newPage();
}

export async function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const probe = createServer();
    probe.once('error', fail);
    probe.listen(0, '127.0.0.1', () => {
      const address = probe.address();
      probe.close(() => done(typeof address === 'object' && address ? address.port : 0));
    });
  });
}

export interface RunningServer {
  port: number;
  /** http://127.0.0.1:port/ */
  url: string;
  settingsDir: string;
  /** Ends the process; the settings folder stays until `remove`. */
  stop(): Promise<void>;
  /** Stops the server and deletes its settings folder. */
  remove(): Promise<void>;
}

/**
 * Starts motion-tracker with simulated trackers and headset serving ui/dist (or `staticDir`), and
 * waits until its port answers HTTP. Without `simulateHardware` there is no firmware hardware, so no
 * firmware dialog; with it the firmware manager runs on the simulated devices.
 */
export async function startServer(
  options: { port?: number; settingsDir?: string; staticDir?: string; simulateHardware?: boolean } = {},
): Promise<RunningServer> {
  if (!existsSync(SERVER_BIN)) throw new Error(`no server binary at ${SERVER_BIN}: build the C++ side first`);
  const port = options.port ?? (await freePort());
  const settingsDir = options.settingsDir ?? (await mkdtemp(join(tmpdir(), 'korvane-page-')));
  const args = ['--simulate-trackers', '--simulate-headset', '--settings-dir', settingsDir];
  if (options.simulateHardware) args.push('--simulate-hardware');
  const child: ChildProcess = spawn(SERVER_BIN, [...args, '--static-dir', options.staticDir ?? DIST_DIR, '--port', String(port)], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr?.on('data', (d: Buffer) => (stderr += d.toString()));
  const exited = new Promise<void>((done) => child.once('exit', () => done()));
  const url = `http://127.0.0.1:${port}/`;
  const deadline = Date.now() + 10_000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`motion-tracker ended at start: ${stderr}`);
    try {
      if ((await fetch(url)).ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`motion-tracker did not answer on ${port}: ${stderr}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
      await exited;
      clearTimeout(timer);
    }
  };
  return {
    port,
    url,
    settingsDir,
    stop,
    remove: async () => {
      await stop();
      await rm(settingsDir, { recursive: true, force: true });
    },
  };
}

/** A page past the welcome dialog (and in advanced mode when asked) on `server`, once it shows it is connected. */
export async function openOnServer(browser: Browser, server: RunningServer, options: { advanced?: boolean; timeout?: number } = {}): Promise<Page> {
  const page = await newPage(browser);
  await page.addInitScript((advanced) => {
    localStorage.setItem('korvane.onboarded', '1');
    if (advanced) localStorage.setItem('korvane.advanced', '1');
  }, options.advanced ?? false);
  await page.goto(server.url);
  await page.locator('[data-connected="true"]').waitFor(options.timeout === undefined ? {} : { timeout: options.timeout });
  return page;
}

/** The fake loopback origin that `servePage` answers for. */
export const PAGE_ORIGIN = 'http://127.0.0.1:4173';

/** Serves ui/dist (or another built folder) at PAGE_ORIGIN inside this page's context (no process, no port). */
export async function servePage(page: Page, dir: string = DIST_DIR): Promise<void> {
  await page.route(`${PAGE_ORIGIN}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    const file = join(dir, path === '/' ? 'index.html' : path);
    return file.startsWith(dir) && existsSync(file) ? route.fulfill({ path: file }) : route.fulfill({ status: 404 });
  });
}

/**
 * Builds the controls test page (test/browser/fixture: the real shell plus handles for opening a
 * countdown, a dialog and the drawer from the test) into a temporary folder; serve it with
 * `servePage(page, dir)`. Remove the folder when done.
 */
export async function buildFixture(): Promise<string> {
  const { build } = await import('vite');
  const { default: preact } = await import('@preact/preset-vite');
  const outDir = await mkdtemp(join(tmpdir(), 'korvane-fixture-'));
  await build({
    root: join(UI_DIR, 'test/browser/fixture'),
    configFile: false,
    publicDir: false,
    logLevel: 'silent',
    plugins: [preact()],
    build: { outDir, emptyOutDir: true },
  });
  return outDir;
}

export interface ScriptedSocket {
  /** Texts the page sent, parsed. */
  received: unknown[];
  /** Sends a message (an object is sent as its JSON text) to the page's current socket. */
  send(message: unknown): void;
  /** Closes the page's current socket from the server side. */
  close(): void;
  /** Resolves once the page has a socket open. */
  connected(): Promise<void>;
}

/** Answers every WebSocket the page opens to `url` (default: any) with a scripted server. */
export async function scriptSocket(page: Page, url: string | RegExp = /.*/): Promise<ScriptedSocket> {
  let current: WebSocketRoute | null = null;
  let waiters: (() => void)[] = [];
  const received: unknown[] = [];
  await page.routeWebSocket(url, (ws) => {
    current = ws;
    ws.onMessage((text) => received.push(JSON.parse(String(text))));
    for (const w of waiters) w();
    waiters = [];
  });
  return {
    received,
    send: (message) => current?.send(typeof message === 'string' ? message : JSON.stringify(message)),
    close: () => void current?.close(),
    connected: () => (current ? Promise.resolve() : new Promise((r) => waiters.push(r))),
  };
}

/**
 * The e2e build of the page (vite mode "e2e", `npm run build:e2e`, part of `make page`): the same page
 * plus `window.__korvane3d`, through which the 3-D tests read the views' state. Serve it with
 * `servePage(page, E2E_DIR)` or `startServer({ staticDir: E2E_DIR })`.
 */
export const E2E_DIR = join(UI_DIR, 'dist-e2e');

/** Fails with a clear message when the browser cannot make a WebGL 2 context. */
export async function expectWebGl2(page: Page): Promise<void> {
  const ok = await page.evaluate(() => !!document.createElement('canvas').getContext('webgl2'));
  if (!ok) {
    throw new Error(
      'no WebGL 2 context in Chromium: the 3-D tests need SwiftShader (launchBrowser({ webgl: true }), ' +
        'Chromium started with --use-angle=swiftshader --enable-unsafe-swiftshader)',
    );
  }
}

/**
 * Axe's serious and critical findings, one "rule: targets" line each. Entrance animations are
 * finished first: a fading element read halfway through has a contrast it never keeps.
 */
export async function seriousViolations(page: Page): Promise<string[]> {
  await page.evaluate(() => {
    for (const a of document.getAnimations()) {
      if (a.effect?.getComputedTiming().endTime !== Infinity) a.finish();
    }
  });
  const result = await new AxeBuilder({ page }).analyze();
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

/** Stops the page's installed clock `ahead` ms from now (timers due until then fire once), so that
 *  real time no longer moves it; a loaded machine may pass that moment before the call arrives, so it
 *  asks again from the page's new time. */
export async function pauseSoon(page: Page, ahead = 5000): Promise<void> {
  for (let attempt = 0; ; attempt++) {
    try {
      await page.clock.pauseAt(await page.evaluate((ms) => Date.now() + ms, ahead));
      return;
    } catch (error) {
      if (attempt >= 4 || !String(error).includes('past')) throw error;
    }
  }
}
