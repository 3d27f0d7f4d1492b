// The step screens and the drawer's Games and Your body tabs against motion-tracker: each change
// reaches the settings folder with the rest of its record unchanged.
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, openOnServer, startServer, type RunningServer } from './harness';

let browser: Browser;
let server: RunningServer;
let page: Page;

async function readJson(file: string): Promise<Record<string, any>> {
  try {
    return JSON.parse(await readFile(join(server.settingsDir, file), 'utf8'));
  } catch {
    return {};
  }
}

/** Sends one command over a socket of its own, as another page would. */
async function sendRaw(command: object): Promise<void> {
  await page.evaluate(
    async ({ url, command }) => {
      const ws = new WebSocket(url);
      await new Promise((done) => (ws.onopen = done));
      ws.send(JSON.stringify(command));
      await new Promise((r) => setTimeout(r, 200));
      ws.close();
    },
    { url: `ws://127.0.0.1:${server.port}`, command },
  );
}

/**
 * What the server sends to every page, read over a socket of its own: the latest "state" and
 * "frame", and every notice.
 */
interface Heard {
  state: Record<string, any> | null;
  frame: { trackers: Record<string, any>[] } | null;
  notices: { level: string; message: string }[];
}
async function listen(): Promise<void> {
  await page.evaluate((url) => {
    const heard: Heard = { state: null, frame: null, notices: [] };
    (window as unknown as { heard: Heard }).heard = heard;
    const ws = new WebSocket(url);
    ws.onmessage = (e) => {
      const m = JSON.parse(String(e.data));
      if (m.type === 'state') heard.state = m;
      else if (m.type === 'frame') heard.frame = m;
      else if (m.type === 'notice') heard.notices.push(m);
    };
  }, `ws://127.0.0.1:${server.port}`);
}
const heard = () => page.evaluate(() => (window as unknown as { heard: Heard }).heard);
const stateSettings = async (member: string) => (await heard()).state?.settings?.[member];
const trackerSeen = async (id: number) => (await heard()).frame?.trackers.find((t) => t.id === id);

const step = (id: string) => page.locator(`.sidebar [data-step="${id}"]`).click();
const without = (record: Record<string, any>, ...keys: string[]) => Object.fromEntries(Object.entries(record).filter(([k]) => !keys.includes(k)));

beforeAll(async () => {
  browser = await launchBrowser();
  server = await startServer();
  page = await openOnServer(browser, server, { advanced: true });
  await listen();
});
afterAll(async () => {
  await page?.context().close();
  await server?.remove();
  await browser?.close();
});

describe('assign screen', () => {
  it('renames a tracker, picks its body part and the Front preset in its details', async () => {
    await sendRaw({ type: 'set_role', tracker_id: 0, role: 'generic' });
    await step('assign');
    await page.getByRole('button', { name: 'TRACKER 1' }).click();
    const dialog = page.getByRole('dialog', { name: 'Tracker 1' });
    const before = await readJson('settings.json');

    await dialog.getByLabel('Name').fill('Left shin');
    await dialog.getByLabel('Name').press('Enter');
    await expect.poll(async () => (await readJson('settings.json')).trackers?.['0']?.name).toBe('Left shin');

    await dialog.getByLabel('Body part').selectOption({ label: 'Right arm · Hand' });
    await expect.poll(async () => (await readJson('settings.json')).trackers?.['0']?.role).toBe('right_wrist');
    const after = await readJson('settings.json');
    expect(without(after.trackers['0'], 'name', 'role')).toEqual(without(before.trackers['0'], 'name', 'role'));
    expect(without(after, 'trackers', 'revision')).toEqual(without(before, 'trackers', 'revision'));

    await expect.poll(() => trackerSeen(0)).toMatchObject({ name: 'Left shin', role: 'right_wrist' });

    await dialog.getByRole('button', { name: 'Front' }).click();
    await expect.poll(() => readFile(join(server.settingsDir, 'calibration.json'), 'utf8').catch(() => '')).toContain('180');
    await expect.poll(async () => (await trackerSeen(0))?.mounting_angle).toBeCloseTo(180, 3);
    await expect.poll(() => dialog.getByRole('button', { name: 'Front' }).getAttribute('aria-pressed')).toBe('true');
    await dialog.getByRole('button', { name: 'Done' }).click();
    expect(await dialog.count()).toBe(0);
    // The grid names the new holder.
    await expect.poll(() => page.locator('[data-role="right_wrist"]').textContent()).toContain('TRACKER 1');
  });

  it('saves, loads and deletes a profile', async () => {
    await step('assign');
    const field = page.getByLabel('Name (e.g. 10 trackers)');
    await field.fill('  ten trackers ');
    await field.press('Enter');
    await expect.poll(async () => Object.keys(await readJson('profiles.json'))).toEqual(['ten trackers']);
    await expect.poll(async () => (await heard()).state?.profiles).toEqual(['ten trackers']);
    expect(await field.inputValue()).toBe('');
    const kept = (await readJson('settings.json')).trackers['0'];
    expect(kept).toMatchObject({ name: 'Left shin', role: 'right_wrist' });
    const profiles = await readJson('profiles.json');
    expect(profiles['ten trackers'].trackers['0']).toEqual(kept);

    // Another name and role for the first tracker; loading the profile brings the saved ones back.
    await sendRaw({ type: 'set_name', tracker_id: 0, name: 'Elsewhere' });
    await sendRaw({ type: 'set_role', tracker_id: 0, role: 'chest' });
    await expect.poll(async () => (await readJson('settings.json')).trackers['0']).toEqual({ ...kept, name: 'Elsewhere', role: 'chest' });
    await page.getByRole('button', { name: 'Load' }).click();
    await expect.poll(async () => (await readJson('settings.json')).trackers['0']).toEqual(kept);
    await expect.poll(() => trackerSeen(0)).toMatchObject({ name: 'Left shin', role: 'right_wrist' });
    expect(await readJson('profiles.json')).toEqual(profiles);

    await page.getByRole('button', { name: 'Delete profile' }).click();
    await expect.poll(() => page.getByRole('button', { name: 'Delete profile' }).count()).toBe(0);
    await expect.poll(async () => (await heard()).state?.profiles).toEqual([]);
    expect(JSON.stringify(await readJson('profiles.json'))).not.toContain('ten trackers');
  });

  // The simulator walks trackers 2 to 5 together for 8 s of every 12 s: one cycle always has a step.
  it('assigns a leg role to one of the walking trackers within one walking cycle', async () => {
    await step('assign');
    const holders = async () =>
      Object.entries((await readJson('settings.json')).trackers ?? {})
        .filter(([, t]) => (t as { role: string }).role === 'right_foot')
        .map(([id]) => Number(id));
    expect(await holders()).toEqual([]);
    // Six trackers show the set-up of six, which has no feet.
    await page.getByRole('group', { name: 'How many trackers do you have?' }).getByRole('button', { name: '8', exact: true }).click();
    const role = page.locator('[data-role="right_foot"]');
    await role.click();
    expect(await role.getAttribute('aria-pressed')).toBe('true');
    await page.getByText('Move the tracker on your right foot').waitFor();
    await expect.poll(holders, { timeout: 14_000, interval: 250 }).toHaveLength(1);
    const [id] = await holders();
    expect([2, 3, 4, 5]).toContain(id);
    await expect.poll(async () => (await trackerSeen(id!))?.role).toBe('right_foot');
    await expect.poll(() => role.getAttribute('aria-pressed')).toBe('false');
    expect(await page.getByText('Move the tracker on your right foot').count()).toBe(0);
  }, 60_000);
});

describe('calibrate screen', () => {
  it('runs a full reset through its countdown and shows the rows calibrated', async () => {
    // A foot for the feet reset below; the full reset then covers it too.
    await sendRaw({ type: 'set_role', tracker_id: 1, role: 'left_foot' });
    await step('calibrate');
    const full = page.locator('.reset-row[data-kind="full"]');
    await full.getByRole('button').click();
    const countdown = page.getByRole('dialog', { name: /FULL RESET/ });
    await countdown.waitFor();
    await countdown.waitFor({ state: 'detached', timeout: 6000 });
    await expect.poll(() => full.getAttribute('data-done'), { timeout: 5000 }).toBe('true');
    expect(await full.locator('.reset-status').textContent()).toMatch(/^(\d+)\/\1 calibrated$/);
  });

  it('calibrates the feet twice, once after each of the two countdowns', async () => {
    const feet = page.locator('.reset-row[data-kind="foot_mounting"]');
    expect(await feet.getByRole('button').isEnabled()).toBe(true);
    // The server answers every feet reset with one notice about the feet ("pie"/"pies").
    const feetNotices = async () => (await heard()).notices.filter((n) => /\bpies?\b/.test(n.message)).length;
    const before = await feetNotices();
    await feet.getByRole('button').click();
    const left = page.getByRole('dialog', { name: /CALIBRATE FEET · LEFT FOOT/ });
    await left.waitFor();
    await left.waitFor({ state: 'detached', timeout: 8000 });
    await expect.poll(feetNotices).toBe(before + 1);
    const right = page.getByRole('dialog', { name: /RIGHT FOOT/ });
    await right.waitFor({ timeout: 4000 });
    await right.waitFor({ state: 'detached', timeout: 8000 });
    await expect.poll(feetNotices).toBe(before + 2);
  }, 60_000);
});

describe('games tab', () => {
  it('saves the OSC address trimmed and port, and the SteamVR switch, each keeping the rest of its record', async () => {
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.getByRole('tab', { name: 'Games' }).click();
    const before = await readJson('settings.json');
    await page.getByLabel('Address').fill(' 192.168.1.50 ');
    await page.getByLabel('Port').fill('9100');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await expect.poll(async () => (await readJson('settings.json')).osc).toEqual({ ...before.osc, address: '192.168.1.50', port: 9100 });
    await expect.poll(() => stateSettings('osc')).toEqual({ ...before.osc, address: '192.168.1.50', port: 9100 });
    await expect.poll(() => page.getByRole('button', { name: 'Discard' }).count()).toBe(0);

    await page.getByRole('switch', { name: 'SteamVR' }).click();
    await expect.poll(async () => (await readJson('settings.json')).steamvr).toEqual({ ...before.steamvr, enabled: !before.steamvr.enabled });
    await expect.poll(() => stateSettings('steamvr')).toEqual({ ...before.steamvr, enabled: !before.steamvr.enabled });
    await expect.poll(() => page.getByRole('switch', { name: 'SteamVR' }).getAttribute('aria-checked')).toBe(String(!before.steamvr.enabled));
    await page.getByRole('switch', { name: 'SteamVR' }).click();
    await expect.poll(async () => (await readJson('settings.json')).steamvr).toEqual(before.steamvr);
    await expect.poll(() => stateSettings('steamvr')).toEqual(before.steamvr);
  });
});

describe('your body tab', () => {
  it('sends height, proportions, a foot switch and the headset measurement', async () => {
    await page.getByRole('tab', { name: 'Your body' }).click();
    const before = await readJson('settings.json');
    const slider = page.getByRole('slider', { name: 'Height' });
    await slider.focus();
    await slider.press('ArrowRight');
    const raised = Math.round(before.body.height * 100 + 1) / 100;
    await expect.poll(async () => (await readJson('settings.json')).body.height).toBeCloseTo(raised, 5);
    await expect.poll(async () => (await stateSettings('body'))?.height).toBeCloseTo(raised, 5);

    await page.getByRole('button', { name: 'Fine-tune proportions' }).click();
    await page.getByLabel('Thigh (cm)').fill('45');
    await page.getByRole('button', { name: 'Save proportions' }).click();
    await expect.poll(async () => (await readJson('settings.json')).body.upper_leg).toBeCloseTo(0.45, 5);
    const body = (await readJson('settings.json')).body;
    expect(body.height).toBeCloseTo(raised, 5);
    expect(body.lower_leg).toBeCloseTo(before.body.lower_leg, 2);
    await expect.poll(async () => (await stateSettings('body'))?.upper_leg).toBeCloseTo(0.45, 5);

    // Two foot switches in turn: the second keeps the first one's change.
    await page.getByRole('switch', { name: 'Planted feet' }).click();
    const planted = { ...before.feet, plant: !before.feet.plant };
    await expect.poll(async () => (await readJson('settings.json')).feet).toEqual(planted);
    await expect.poll(() => stateSettings('feet')).toEqual(planted);
    await page.getByRole('switch', { name: 'Never below the floor' }).click();
    const clipped = { ...planted, floor_clip: !before.feet.floor_clip };
    await expect.poll(async () => (await readJson('settings.json')).feet).toEqual(clipped);
    await expect.poll(() => stateSettings('feet')).toEqual(clipped);

    await page.getByRole('button', { name: 'Measure: Measure height' }).click();
    const countdown = page.getByRole('dialog', { name: /MEASURE HEIGHT/ });
    await countdown.waitFor();
    await countdown.waitFor({ state: 'detached', timeout: 6000 });
    await expect.poll(async () => (await readJson('settings.json')).body.height, { timeout: 8000 }).not.toBeCloseTo(raised, 3);
    const measured = (await readJson('settings.json')).body.height;
    await expect.poll(async () => (await stateSettings('body'))?.height).toBeCloseTo(measured, 5);
  });
});
