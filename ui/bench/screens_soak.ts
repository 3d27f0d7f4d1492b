// Soak of the Live and Assign screens in Chromium: 33 "frame"s per second of 20 trackers on a
// scripted socket, one page per screen, for 10 minutes (KORVANE_SOAK_MINUTES shortens it).
//
//   cd ui && npx vite-node bench/screens_soak.ts        (after `npm run build`; `make bench` runs it)
//
// Three checks, each printed with its figures; the run fails when one misses its limit:
// - main-thread time per frame: the renderer's task time (CDP Performance.getMetrics "TaskDuration")
//   over every 10 s window, less what the same page spends in as long without frames (measured
//   before the frames start, once the avatar has loaded), divided by the frames sent in the window;
//   the median must stay under 2 ms. So the drawing that the 3-D view does 60 times a second
//   whether frames come or not (WebGL through SwiftShader, compositing) is left out, and what the
//   frames cost is in: their arrival, the sampler's redraws, and any extra work they give the views.
//   The raw task time, the time in animation-frame callbacks, script and layout are printed too.
// - no DOM mutation on a frame's arrival: on a page whose clock stands still, seconds of frames
//   (each different from the last) must not change the DOM; only the 200 ms sampler redraws. During
//   the soak the DOM writes per second are counted as well, with the most written elements, to
//   catch writes made on every drawn 3-D frame although nothing shown changed.
// - the JS heap after a forced collection may grow by under 5 % from minute 2 to the end (from half
//   of the run when it is shorter); it is printed for every minute between.
import { createHash } from 'node:crypto';
import { createReadStream, existsSync } from 'node:fs';
import { extname, join } from 'node:path';
import { createServer, type Server } from 'node:http';
import type { Socket } from 'node:net';
import type { Browser, CDPSession, Page } from 'playwright-core';
import { frameMessage, stateMessage, trackerView, yaw } from '../src/testing/fixtures';
import type { FrameMessage, TrackerRole, Vec3 } from '../src/store/types';
import { ROLE_GROUPS } from '../src/screens/tracker/tracker';
import { DIST_DIR, launchBrowser, newPage } from '../test/browser/harness';

const MINUTES = Number(process.env.KORVANE_SOAK_MINUTES ?? '10');
const FRAME_MS = 1000 / 33;
const WINDOW_MS = 10_000;
const SETTLE_MS = 20_000;
// Minute 2, or half of a shorter run (whose first minutes still hold the page's warm-up growth: a
// shortened run is for a look at the figures, the limit is meant for the full ten minutes).
const HEAP_FROM_MS = Math.min(2 * 60_000, (MINUTES * 60_000) / 2);
const LIMIT_MS_PER_FRAME = 2;
const LIMIT_HEAP_GROWTH = 0.05;

const ROLES: TrackerRole[] = ROLE_GROUPS.flatMap((g) => g.roles.map(([role]) => role));

/** A person standing, metres: every joint the body view's tables name. */
const JOINTS: Record<string, Vec3> = {
  head: [0, 1.62, 0],
  neck: [0, 1.5, 0],
  chest: [0, 1.3, 0],
  waist: [0, 1.05, 0],
  hip: [0, 0.95, 0],
  left_shoulder: [0.18, 1.45, 0],
  right_shoulder: [-0.18, 1.45, 0],
  left_elbow: [0.22, 1.18, 0],
  right_elbow: [-0.22, 1.18, 0],
  left_wrist: [0.24, 0.93, 0],
  right_wrist: [-0.24, 0.93, 0],
  left_hip: [0.1, 0.93, 0],
  right_hip: [-0.1, 0.93, 0],
  left_knee: [0.1, 0.5, 0],
  right_knee: [-0.1, 0.5, 0],
  left_ankle: [0.1, 0.08, 0],
  right_ankle: [-0.1, 0.08, 0],
  left_toe: [0.1, 0.02, 0.15],
  right_toe: [-0.1, 0.02, 0.15],
};
const POINTS = ['head', 'chest', 'waist', 'left_knee', 'right_knee', 'left_foot', 'right_foot', 'left_elbow', 'right_elbow'];

/**
 * Frame `n`: twenty trackers, one per role, turning slowly (under the moving speed), with the
 * battery of one tracker stepping every frame so that consecutive frames always differ in
 * something a screen shows.
 */
function frame(n: number): FrameMessage {
  const t = n * (FRAME_MS / 1000);
  const trackers = ROLES.map((role, i) =>
    trackerView(i, { role, calibrated: true, rotation: yaw(0.3 * Math.sin(t + i)), battery: i === 0 ? 50 + (n % 40) : 80 }),
  );
  const message = frameMessage(trackers, POINTS);
  message.skeleton.joints = JOINTS;
  return message;
}

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.vrm': 'application/octet-stream',
  '.glb': 'model/gltf-binary',
};

/**
 * A WebSocket server on the loopback that only sends: every text goes to every open socket. A real
 * socket, not one scripted through the browser driver, whose delivery would itself cost the page's
 * main thread far more than the page's own work.
 */
class FrameServer {
  private readonly sockets = new Set<Socket>();
  private readonly server: Server;
  constructor() {
    // The built page too, so that page and socket share one loopback origin.
    this.server = createServer((req, res) => {
      const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
      const file = join(DIST_DIR, path === '/' ? 'index.html' : path);
      if (!file.startsWith(DIST_DIR + '/') || !existsSync(file)) return void res.writeHead(404).end();
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      createReadStream(file).pipe(res);
    });
    this.server.on('upgrade', (req, socket: Socket) => {
      const key = String(req.headers['sec-websocket-key'] ?? '');
      const accept = createHash('sha1').update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
      socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
      socket.setNoDelay(true);
      this.sockets.add(socket);
      socket.on('data', () => {}); // the page sends nothing the soak needs
      socket.on('error', () => this.sockets.delete(socket));
      socket.on('close', () => this.sockets.delete(socket));
    });
  }
  listen(): Promise<number> {
    return new Promise((done) => this.server.listen(0, '127.0.0.1', () => done((this.server.address() as { port: number }).port)));
  }
  get open(): number {
    return this.sockets.size;
  }
  send(text: string): void {
    const body = Buffer.from(text);
    const n = body.length;
    const head = n < 126 ? Buffer.from([0x81, n]) : n < 65536 ? Buffer.from([0x81, 126, n >> 8, n & 255]) : Buffer.alloc(10);
    if (n >= 65536) {
      head[0] = 0x81;
      head[1] = 127;
      head.writeBigUInt64BE(BigInt(n), 2);
    }
    for (const s of this.sockets) s.write(Buffer.concat([head, body]));
  }
  close(): Promise<void> {
    for (const s of this.sockets) s.destroy();
    return new Promise((done) => this.server.close(() => done()));
  }
}

/** Counts DOM mutation records from the start of the page, by kind and by the target's class. */
function observeMutations() {
  const w = window as unknown as { __mutations: { count: number; byTarget: Record<string, number> } };
  w.__mutations = { count: 0, byTarget: {} };
  new MutationObserver((records) => {
    for (const r of records) {
      w.__mutations.count++;
      const el = r.target instanceof Element ? r.target : r.target.parentElement;
      const node = r.addedNodes[0] ?? r.removedNodes[0];
      const what = r.attributeName ? `[${r.attributeName}]` : node ? `(${r.addedNodes.length ? '+' : '-'}${node.nodeName.toLowerCase()})` : '';
      const key = `${r.type}${what} ${el?.tagName.toLowerCase() ?? '?'}.${el?.className || ''}`;
      w.__mutations.byTarget[key] = (w.__mutations.byTarget[key] ?? 0) + 1;
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
}
/** Adds up the time spent in animation-frame callbacks: the 3-D views' drawing. */
function timeDrawing() {
  const w = window as unknown as { __drawMs: number };
  w.__drawMs = 0;
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) =>
    request((time) => {
      const start = performance.now();
      try {
        callback(time);
      } finally {
        w.__drawMs += performance.now() - start;
      }
    });
}
const drawMs = (page: Page) => page.evaluate(() => (window as unknown as { __drawMs: number }).__drawMs);
type Mutations = { count: number; byTarget: Record<string, number> };
const mutations = (page: Page) => page.evaluate(() => (window as unknown as { __mutations: Mutations }).__mutations);

async function openScreen(browser: Browser, frames: FrameServer, port: number, screen: 'live' | 'assign', options: { clock?: boolean } = {}): Promise<Page> {
  const page = await newPage(browser);
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.addInitScript(() => {
    localStorage.setItem('korvane.onboarded', '1');
    localStorage.setItem('korvane.advanced', '1');
  });
  await page.addInitScript(observeMutations);
  if (options.clock) await page.clock.install();
  else await page.addInitScript(timeDrawing);
  const open = frames.open;
  await page.goto(`http://127.0.0.1:${port}/`);
  for (let i = 0; frames.open <= open; i++) {
    if (i > 400) throw new Error('the page did not connect');
    await new Promise((r) => setTimeout(r, 50));
  }
  frames.send(JSON.stringify(stateMessage()));
  frames.send(JSON.stringify(frame(0)));
  await page.locator('#root[data-connected="true"]').waitFor({ timeout: 20_000 });
  if (options.clock) await page.clock.runFor(400);
  await page.locator(`.sidebar [data-step="${screen}"]`).dispatchEvent('click');
  await page.locator('.step-header').waitFor({ timeout: 20_000 });
  if (options.clock) await page.clock.runFor(400);
  return page;
}

/** Frames arriving while the page's clock stands still may not touch the DOM; a sampler run may. */
async function checkArrival(
  browser: Browser,
  frames: FrameServer,
  port: number,
  screen: 'live' | 'assign',
): Promise<{ arrival: number; sampler: number; written: Record<string, number> }> {
  const page = await openScreen(browser, frames, port, screen, { clock: true });
  try {
    let n = 1;
    let arrival = 0;
    let sampler = 0;
    const written: Record<string, number> = {};
    // One round first, so that the 3-D view (loaded on demand) and the first sample are in place;
    // then the page's time stands still, and moves only by the test's runs.
    for (let i = 0; i < 33; i++) frames.send(JSON.stringify(frame(n++)));
    await page.clock.runFor(1000);
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await page.clock.runFor(200);
    for (let round = 0; round < 5; round++) {
      const before = await mutations(page);
      for (let i = 0; i < 33; i++) frames.send(JSON.stringify(frame(n++)));
      // The frames reach the page within this wait; its timers do not run meanwhile.
      await new Promise((r) => setTimeout(r, 500));
      const afterArrival = await mutations(page);
      arrival += afterArrival.count - before.count;
      for (const [k, v] of Object.entries(afterArrival.byTarget)) if (v !== before.byTarget[k]) written[k] = (written[k] ?? 0) + v - (before.byTarget[k] ?? 0);
      await page.clock.runFor(200);
      sampler += (await mutations(page)).count - afterArrival.count;
    }
    return { arrival, sampler, written };
  } finally {
    await page.context().close();
  }
}

interface Window_ {
  frames: number;
  /** Main-thread task time per frame, ms. */
  taskMs: number;
  /** Of it, in animation-frame callbacks (the 3-D views' drawing), ms. */
  drawMs: number;
  /** Task time beyond what the page spends without frames, ms. */
  aboveIdleMs: number;
  scriptMs: number;
  /** Style recalculation and layout, ms. */
  layoutMs: number;
  mutations: number;
}

async function metric(cdp: CDPSession, name: string): Promise<number> {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === name)?.value ?? NaN;
}

async function heapAfterGc(cdp: CDPSession): Promise<number> {
  await cdp.send('HeapProfiler.collectGarbage');
  return metric(cdp, 'JSHeapUsedSize');
}

const median = (values: number[]) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s.length % 2 ? s[(s.length - 1) / 2]! : (s[s.length / 2 - 1]! + s[s.length / 2]!) / 2;
};

async function soak(browser: Browser, frames: FrameServer, port: number): Promise<boolean> {
  const pages = [];
  for (const screen of ['live', 'assign'] as const) pages.push({ screen, page: await openScreen(browser, frames, port, screen) });
  const runs = await Promise.all(
    pages.map(async (p) => {
      const cdp = await p.page.context().newCDPSession(p.page);
      await cdp.send('Performance.enable');
      await cdp.send('HeapProfiler.enable');
      return { ...p, cdp, windows: [] as Window_[], idleMsPerS: NaN, heaps: [] as { minute: number; bytes: number }[] };
    }),
  );
  let n = 1;
  const reading = () =>
    Promise.all(
      runs.map(async (r) => {
        const { metrics } = await r.cdp.send('Performance.getMetrics');
        const m = (name: string) => metrics.find((x) => x.name === name)?.value ?? NaN;
        return {
          at: Date.now(),
          task: m('TaskDuration'),
          script: m('ScriptDuration'),
          layout: m('LayoutDuration') + m('RecalcStyleDuration'),
          draw: await drawMs(r.page),
          sent: n,
          m: (await mutations(r.page)).count,
        };
      }),
    );

  // The idle baseline: what the pages do without frames (the 3-D views still draw every frame),
  // once the avatar has loaded and the first draws are done.
  await new Promise((r) => setTimeout(r, SETTLE_MS));
  const idleFrom = await reading();
  await new Promise((r) => setTimeout(r, WINDOW_MS));
  const idleTo = await reading();
  runs.forEach((r, i) => (r.idleMsPerS = ((idleTo[i]!.task - idleFrom[i]!.task) * 1e6) / (idleTo[i]!.at - idleFrom[i]!.at)));

  const start = Date.now();
  const end = start + MINUTES * 60_000;
  // Frames on a fixed schedule, sent to both pages; a late timer catches up rather than drifting.
  const timer = setInterval(() => {
    const due = Math.floor((Date.now() - start) / FRAME_MS);
    while (n <= due) frames.send(JSON.stringify(frame(n++)));
  }, 10);
  const takeHeaps = async () => {
    for (const r of runs) r.heaps.push({ minute: (Date.now() - start) / 60_000, bytes: await heapAfterGc(r.cdp) });
  };
  try {
    let heapsTaken = 0;
    let windowStart = await reading();
    while (Date.now() < end) {
      await new Promise((r) => setTimeout(r, Math.min(WINDOW_MS, end - Date.now())));
      const now = await reading();
      runs.forEach((r, i) => {
        const a = windowStart[i]!;
        const b = now[i]!;
        const count = b.sent - a.sent;
        if (count <= 0) return;
        const per = (seconds: number) => (seconds * 1000) / count;
        r.windows.push({
          frames: count,
          taskMs: per(b.task - a.task),
          drawMs: (b.draw - a.draw) / count,
          aboveIdleMs: ((b.task - a.task) * 1000 - (r.idleMsPerS * (b.at - a.at)) / 1000) / count,
          scriptMs: per(b.script - a.script),
          layoutMs: per(b.layout - a.layout),
          mutations: b.m - a.m,
        });
      });
      // A forced collection each minute from HEAP_FROM_MS on; its own time stays out of the windows.
      if (Date.now() - start >= HEAP_FROM_MS + heapsTaken * 60_000 && Date.now() < end) {
        heapsTaken++;
        await takeHeaps();
        windowStart = await reading();
      } else {
        windowStart = now;
      }
    }
    await takeHeaps();
  } finally {
    clearInterval(timer);
  }

  let ok = true;
  for (const r of runs) {
    const med = (pick: (w: Window_) => number) => median(r.windows.map(pick)).toFixed(3);
    const perFrame = median(r.windows.map((w) => w.aboveIdleMs));
    const seconds = r.windows.reduce((a, w) => a + w.frames, 0) * (FRAME_MS / 1000);
    const writesPerSecond = r.windows.reduce((a, w) => a + w.mutations, 0) / Math.max(1, seconds);
    const first = r.heaps[0]!;
    const last = r.heaps.at(-1)!;
    const growth = (last.bytes - first.bytes) / first.bytes;
    const top = Object.entries((await mutations(r.page)).byTarget)
      .sort((a, b) => b[1] - a[1])
      .slice(0, 5)
      .map(([k, v]) => `${v} ${k}`)
      .join('; ');
    console.log(`${r.screen}: ${n - 1} frames in ${MINUTES} min, ${r.windows.length} windows of ${WINDOW_MS / 1000} s; idle page: ${r.idleMsPerS.toFixed(1)} ms of tasks per s`);
    console.log(
      `${r.screen}: main thread per frame (medians): ${perFrame.toFixed(3)} ms above the idle page; all tasks ${med((w) => w.taskMs)} ms, ` +
        `of which 3-D drawing callbacks ${med((w) => w.drawMs)} ms, script ${med((w) => w.scriptMs)} ms, style+layout ${med((w) => w.layoutMs)} ms`,
    );
    console.log(
      `${r.screen}: DOM writes ${writesPerSecond.toFixed(1)}/s; heap after GC by minute: ` +
        r.heaps.map((h) => `${h.minute.toFixed(1)}: ${(h.bytes / 1e6).toFixed(2)} MB`).join(', ') +
        ` (${(growth * 100).toFixed(2)} %)`,
    );
    console.log(`${r.screen}: most written: ${top}`);
    if (!(perFrame < LIMIT_MS_PER_FRAME)) {
      console.log(`${r.screen}: FAIL main thread per frame ${perFrame.toFixed(3)} ms >= ${LIMIT_MS_PER_FRAME} ms`);
      ok = false;
    }
    if (!(growth < LIMIT_HEAP_GROWTH)) {
      console.log(`${r.screen}: FAIL heap grew ${(growth * 100).toFixed(2)} % >= ${LIMIT_HEAP_GROWTH * 100} %`);
      ok = false;
    }
  }
  for (const r of runs) await r.page.context().close();
  return ok;
}

async function main(): Promise<void> {
  const browser = await launchBrowser({ webgl: true });
  const frames = new FrameServer();
  const port = await frames.listen();
  let ok = true;
  try {
    for (const screen of ['live', 'assign'] as const) {
      const { arrival, sampler, written } = await checkArrival(browser, frames, port, screen);
      console.log(`${screen}: DOM mutations on 165 frames' arrival: ${arrival}; on the 5 sampler runs after them: ${sampler}`);
      if (arrival !== 0) {
        console.log(`${screen}: FAIL the DOM changed on a frame's arrival: ${JSON.stringify(written)}`);
        ok = false;
      }
    }
    if (!(await soak(browser, frames, port))) ok = false;
  } finally {
    await browser.close();
    await frames.close();
  }
  console.log(ok ? 'screens soak: passed' : 'screens soak: FAILED');
  process.exit(ok ? 0 : 1);
}

await main();
