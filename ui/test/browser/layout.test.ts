// Boxes and lines of the page at the window's minimum size (1180x720) on a scripted server: the
// overlay's language switch, the status light's blink, the step header's one-line description, small
// danger buttons at their own width, the tracker card's id badge, the short texts of both languages
// that must hold one line, the sidebar notice that takes two, and the receiver bar that wraps only
// between its parts.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { firmwareDevice, firmwareView, frameMessage, receiverView, stateMessage, trackerView } from '../../src/testing/fixtures';
import { launchBrowser, newPage, PAGE_ORIGIN, scriptSocket, servePage, type ScriptedSocket } from './harness';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const MINIMUM = { width: 1180, height: 720 };

// Tracker 1 is stored on a receiver that can forget it; tracker 2 is out of reach. A USB tracker has
// an update (the sidebar's firmware notice); two dock cradles are up to date (their re-update rows).
const TRACKERS = [
  trackerView(0, { role: 'chest', calibrated: true, mac: 'F6:E5:D4:C3:B2:A1' }),
  trackerView(1, { role: 'generic', active: false }),
];
const FIRMWARE = firmwareView({
  devices: [
    firmwareDevice('COM3'),
    receiverView('RX', { stored: ['a1b2c3d4e5f6'], can_forget: true }),
    firmwareDevice('COM7', { dock: true, version: '1.2.0', status: 'up_to_date' }),
    firmwareDevice('COM8', { dock: true, version: '1.2.0', status: 'up_to_date' }),
  ],
  dock: { enabled: true, ports: 6, rescued: null },
});

/** The page in `language` and advanced mode, on the Connect screen of a scripted server, the firmware offer put off. */
async function openPage(language: 'en' | 'es'): Promise<{ page: Page; socket: ScriptedSocket }> {
  const page = await newPage(browser);
  await page.setViewportSize(MINIMUM);
  await page.addInitScript((language) => {
    localStorage.setItem('korvane.onboarded', '1');
    localStorage.setItem('korvane.advanced', '1');
    localStorage.setItem('korvane.language', language);
  }, language);
  await servePage(page);
  const socket = await scriptSocket(page);
  await page.goto(PAGE_ORIGIN);
  await socket.connected();
  // Picked before the first "state": the first open step then shows its blinking light.
  await page.locator('.sidebar [data-step="connect"]').dispatchEvent('click');
  socket.send(stateMessage({ firmware: FIRMWARE }));
  socket.send(frameMessage(TRACKERS));
  await page.locator('#root[data-connected="true"]').waitFor({ timeout: 15_000 });
  await page.locator('.modal-layer').getByRole('button', { name: language === 'en' ? 'Later' : 'Más tarde' }).click({ timeout: 15_000 });
  await page.locator('.modal-layer').waitFor({ state: 'detached' });
  await page.evaluate(() => document.fonts.ready);
  return { page, socket };
}

const step = (page: Page, id: string) => page.locator(`.sidebar [data-step="${id}"]`).click();

interface Line {
  text: string;
  lines: number;
  cut: boolean;
  ellipsis: boolean;
  tooltip: string;
}

/**
 * How each element's text is laid out: its number of lines, whether it is cut (across or down), and
 * its tooltip. With `separator`, one entry per part of the text between separators, however the
 * markup splits it; each part carries its element's cut and tooltip.
 */
function lines(elements: Locator, separator?: string): Promise<Line[]> {
  return elements.evaluateAll(
    (els, separator) =>
      els.flatMap((el) => {
        const nodes: { node: Text; start: number }[] = [];
        let text = '';
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          nodes.push({ node: node as Text, start: text.length });
          text += node.textContent ?? '';
        }
        const parts: { start: number; end: number }[] = [];
        for (let start = 0; start <= text.length; ) {
          const at = separator ? text.indexOf(separator, start) : -1;
          const end = at < 0 ? text.length : at;
          parts.push({ start, end });
          start = end + (separator?.length ?? 0) + (at < 0 ? 1 : 0);
        }
        return parts.map(({ start, end }) => {
          const rects: DOMRect[] = [];
          for (const { node, start: from } of nodes) {
            const length = node.length;
            if (from + length <= start || from >= end) continue;
            const range = document.createRange();
            range.setStart(node, Math.max(start - from, 0));
            range.setEnd(node, Math.min(end - from, length));
            rects.push(...[...range.getClientRects()].filter((r) => r.width > 0));
          }
          rects.sort((a, b) => a.top - b.top);
          let count = 0;
          let bottom = -Infinity;
          for (const r of rects) {
            if (r.top >= bottom - 1) count++;
            bottom = Math.max(bottom, r.bottom);
          }
          return {
            text: text.slice(start, end),
            lines: count,
            cut: el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight,
            ellipsis: getComputedStyle(el).textOverflow === 'ellipsis',
            tooltip: el.closest<HTMLElement>('[title]')?.title ?? '',
          };
        });
      }),
    separator,
  );
}

/** One line each; a text that does not fit is cut with an ellipsis and is whole in its tooltip. */
function expectOneLine(found: Line[]): void {
  for (const line of found) {
    expect(line, line.text).toMatchObject({ lines: 1 });
    if (line.cut) expect(line, line.text).toMatchObject({ ellipsis: true, tooltip: line.text });
  }
}

it('the disconnected overlay centres its language switch with the rest of its content', async () => {
  const page = await newPage(browser);
  try {
    await page.setViewportSize(MINIMUM);
    await servePage(page);
    await page.goto(`${PAGE_ORIGIN}/?server=127.0.0.1:1`); // nothing listens there
    const overlay = page.locator('.disconnected');
    await overlay.waitFor();
    const centre = async (l: Locator) => {
      const box = (await l.boundingBox())!;
      return box.x + box.width / 2;
    };
    const middle = await centre(overlay);
    expect(Math.abs((await centre(overlay.getByRole('radiogroup', { name: 'Language' }))) - middle)).toBeLessThan(1);
    expect(Math.abs((await centre(overlay.getByRole('heading'))) - middle)).toBeLessThan(1);
  } finally {
    await page.context().close();
  }
});

// The dock is not switched on yet while its ports are seen (the sidebar's dock notice beside the
// firmware notice); a second receiver (the bar's receiver choice) and a saved tracker the receiver
// lost ("Forget them") leave the receiver bar's line little room beside the silent tracker's count.
const CROWDED = stateMessage({
  firmware: {
    ...FIRMWARE,
    devices: [...FIRMWARE.devices, receiverView('RX2', { name: 'SIM-DOCK-RX-2', address: 'b1b2c3d4e5f6' })],
    dock: { enabled: false, ports: 6, rescued: null },
  },
  settings: { parked: { '0a1b2c3d4e5f': { role: 'waist', name: '' } } },
});
const CROWDED_TEXTS = {
  en: {
    bar: ['Simulated receiver', '1 active', '1 without signal'],
    firmware: 'NEW FIRMWARE AVAILABLE',
    dock: 'TRACKER NANO DOCK PLUGGED IN?',
  },
  es: {
    bar: ['Simulated receiver', '1 activos', '1 sin señal'],
    firmware: 'FIRMWARE NUEVO DISPONIBLE',
    dock: '¿DOCK DEL TRACKER NANO ENCHUFADO?',
  },
};

describe.each(['en', 'es'] as const)('in %s at 1180x720', (language) => {
  let page: Page;
  let socket: ScriptedSocket;
  beforeAll(async () => {
    ({ page, socket } = await openPage(language));
  });
  afterAll(async () => {
    await page?.context().close();
  });

  it('each step header draws its description on one line, cut with an ellipsis, whole in its tooltip', async () => {
    for (const id of ['connect', 'assign', 'calibrate', 'live']) {
      await step(page, id);
      const description = page.locator(`.screen-${id} .step-header-description`);
      await description.waitFor();
      const [line] = await lines(description);
      expect(line!.lines, id).toBe(1);
      expect(line!.ellipsis, id).toBe(true);
      expect(line!.tooltip, id).toBe(line!.text);
    }
  });

  it('holds short texts on one line: 3-D footer, Live resets, firmware notice, re-update and pair buttons', async () => {
    await step(page, 'live');
    const footer = page.locator('.viewport-status > span');
    await footer.first().waitFor();
    expect(await footer.count()).toBe(4); // LIVE, TRK, virtual trackers, the orbit hint
    expectOneLine(await lines(footer));
    const resets = page.locator('.step-header-actions .btn');
    expect(await resets.count()).toBe(4);
    expectOneLine(await lines(resets));
    const notice = page.locator('.sidebar .banner-text');
    expect(await notice.allTextContents()).toEqual([language === 'en' ? 'NEW FIRMWARE AVAILABLE' : 'FIRMWARE NUEVO DISPONIBLE']);
    expectOneLine(await lines(notice));

    await page.locator('.sidebar').getByRole('button', { name: language === 'en' ? 'Settings' : 'Ajustes' }).click();
    await page.getByRole('tab', { name: 'General' }).click();
    const again = page.locator('.fw-row .btn', { hasText: language === 'en' ? 'Update again' : 'Actualizar de nuevo' });
    await again.first().waitFor();
    expect(await again.count()).toBe(3); // the USB receiver's row and the two cradles'
    expectOneLine(await lines(again));
    const pair = page.locator('.receiver-box > .row > .btn');
    expect(await pair.count()).toBe(1);
    expectOneLine(await lines(pair));
    await page.keyboard.press('Escape');
  });

  it('a notice that does not fit takes two lines, whole; the receiver bar wraps only between its parts', async () => {
    const texts = CROWDED_TEXTS[language];
    await step(page, 'connect');
    socket.send(CROWDED);
    try {
      const notices = page.locator('.sidebar .banner-text');
      await notices.nth(1).waitFor();
      const parts = await lines(page.getByTestId('connect-bar').locator('.muted'), ' · ');
      expect(parts.map((p) => p.text)).toEqual(texts.bar);
      for (const part of parts) expect(part, part.text).toMatchObject({ lines: 1 });

      const [short, dock] = await lines(notices);
      expect(short).toMatchObject({ text: texts.firmware, lines: 1, cut: false });
      expect(dock).toMatchObject({ text: texts.dock, cut: false });
      expect(dock!.lines).toBeLessThanOrEqual(2);
    } finally {
      socket.send(stateMessage({ firmware: FIRMWARE }));
    }
  });
});

describe('controls at their size', () => {
  let page: Page;
  beforeAll(async () => {
    ({ page } = await openPage('es'));
  });
  afterAll(async () => {
    await page?.context().close();
  });

  it('the active status light blinks down to 35 % with the page’s only "blink" animation', async () => {
    const light = page.locator('.sidebar .light-active');
    const frames = await light.evaluate((el) => el.getAnimations().map((a) => (a.effect as KeyframeEffect).getKeyframes()));
    expect(frames).toHaveLength(1);
    expect(frames[0]!.find((k) => k.offset === 0.5)?.opacity).toBe('0.35');
    const names = await page.evaluate(() =>
      [...document.styleSheets].flatMap((s) => [...s.cssRules]).filter((r) => r instanceof CSSKeyframesRule && r.name === 'blink'),
    );
    expect(names).toHaveLength(1);
  });

  it('the tracker card’s id badge is at least 10 px high and drawn above the previews, active or not', async () => {
    await step(page, 'connect');
    const badges = page.locator('.tracker-card-id');
    expect(await badges.allTextContents()).toEqual(['1', '2']);
    // The previews' canvas takes no pointer; for one hit test it does, which finds what is drawn on top.
    const onTop = await badges.evaluateAll((els) => {
      const canvas = document.querySelector<HTMLElement>('canvas.tracker-previews')!;
      canvas.style.pointerEvents = 'auto';
      const found = els.map((el) => {
        const r = el.getBoundingClientRect();
        return { height: r.height, top: document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === el };
      });
      canvas.style.pointerEvents = '';
      return found;
    });
    expect(onTop.map((b) => b.top)).toEqual([true, true]);
    for (const b of onTop) expect(b.height).toBeGreaterThanOrEqual(10);
  });

  it('"Remove from receiver" and "Clear calibration" keep the width of their label', async () => {
    const narrow = (button: Locator) =>
      button.evaluate((el) => el.getBoundingClientRect().width / el.parentElement!.getBoundingClientRect().width);
    await page.locator('.tracker-card').first().click();
    const dialog = page.getByRole('dialog', { name: 'Tracker 1' });
    expect(await narrow(dialog.getByRole('button', { name: 'Quitar del receptor' }))).toBeLessThan(0.6);
    await dialog.getByRole('button', { name: 'Listo' }).click();
    await step(page, 'calibrate');
    expect(await narrow(page.locator('.screen-calibrate').getByRole('button', { name: 'Borrar calibración' }))).toBeLessThan(0.6);
  });
});
