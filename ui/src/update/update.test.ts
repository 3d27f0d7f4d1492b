import { signal } from '@preact/signals';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UpdateLater } from '../storage';
import type { StateMessage } from '../store/types';
import { stateMessage } from '../testing/fixtures';
import { desktopBridge, NOT_IN_DESKTOP, type Bridge } from './bridge';
import { errorCode, isNewer, isPostponed, LATER_MS, noteLines } from './rules';
import { CHECK_EVERY_MS, createUpdateStore, POLL_EVERY_MS, type UpdateDeps } from './store';
import { watchServer } from './UpdatesProvider';

describe('version order of the browser check', () => {
  it.each([
    ['0.18.10', '0.18.9', true],
    ['0.18.9', '0.18.10', false],
    ['v0.18.3', '0.18.2', true],
    [' 1.0.0 ', '0.99.99', true],
    ['0.18.2', '0.18.2', false],
    ['0.19.0-beta', '0.18.2', false],
    ['0.18.2', '0.19.0-beta', false],
    ['0.19', '0.18.2', false],
    ['0.19.0.1', '0.18.2', false],
    ['V0.19.0', '0.18.2', false],
  ])('%s newer than %s: %s', (a, b, newer) => {
    expect(isNewer(a, b)).toBe(newer);
  });
});

describe('small rules', () => {
  it('a postponement holds 24 hours for its own version only', () => {
    const later: UpdateLater = { version: '0.19.0', at: 1_000 };
    expect(isPostponed(later, '0.19.0', 1_000 + LATER_MS - 1)).toBe(true);
    expect(isPostponed(later, '0.19.0', 1_000 + LATER_MS)).toBe(false);
    expect(isPostponed(later, '0.19.1', 1_000)).toBe(false);
    expect(isPostponed(null, '0.19.0', 1_000)).toBe(false);
  });

  it.each([
    [{ code: 'network', detail: 'x' }, 'network'],
    [{ code: 'future_code' }, 'future_code'],
    [{ code: 7 }, 'install'],
    ['Command install_update not found', 'install'],
    [null, 'install'],
    [new Error('boom'), 'install'],
  ])('the code of the rejection %j is %s', (reason, code) => {
    expect(errorCode(reason)).toBe(code);
  });

  it('splits notes into lines without bullets, blank lines or surrounding space', () => {
    const notes = '\n- Faster pairing\n\n*  Fewer drops  \r\n   -Hip fix\nPlain line - with a dash\n  \n';
    expect(noteLines(notes)).toEqual(['Faster pairing', 'Fewer drops', 'Hip fix', 'Plain line - with a dash']);
  });

  it('outside the desktop window every command fails at once', async () => {
    const bridge = desktopBridge({});
    expect(bridge.inDesktop).toBe(false);
    await expect(bridge.invoke('update_status')).rejects.toBe(NOT_IN_DESKTOP);
  });

  it('inside it passes name and arguments, and a throwing bridge still rejects', async () => {
    const invoke = vi.fn(async () => ({ phase: 'idle' }));
    const bridge = desktopBridge({ korvaneDesktop: { invoke } });
    expect(bridge.inDesktop).toBe(true);
    await expect(bridge.invoke('install_update', { rollback: false })).resolves.toEqual({ phase: 'idle' });
    expect(invoke).toHaveBeenCalledWith('install_update', { rollback: false });
    const throwing = desktopBridge({
      korvaneDesktop: {
        invoke: () => {
          throw new Error('gone');
        },
      },
    });
    await expect(throwing.invoke('update_status')).rejects.toThrow('gone');
  });
});

// ---- the store ----

type Answer = (args: Record<string, unknown> | undefined) => unknown;

/** A bridge whose commands answer from `answers` (a function, or a value); every call is recorded. */
function fakeBridge(answers: Record<string, Answer>) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const bridge: Bridge = {
    inDesktop: true,
    invoke: async (name, args) => {
      calls.push([name, args]);
      const answer = answers[name];
      if (!answer) throw { code: 'install', detail: `no answer for ${name}` };
      return answer(args);
    },
  };
  return { bridge, calls, names: () => calls.map((c) => c[0]) };
}

const IDLE = { phase: 'idle', downloaded: 0, total: null, outcome: null, previous: null };
const info = (version: string, more: object = {}) => ({ version, current: '0.18.2', notes: null, skipped: false, ...more });

function memoryStorage() {
  let later: UpdateLater | null = null;
  return { updateLater: () => later, setUpdateLater: (l: UpdateLater) => void (later = l) };
}

function makeStore(bridge: Bridge, more: Partial<UpdateDeps> = {}) {
  const storage = memoryStorage();
  const opened: string[] = [];
  const store = createUpdateStore({
    bridge,
    storage,
    manifestUrl: 'https://releases.test/server/latest.json',
    downloadsUrl: 'https://site.test/firmware',
    fetch: async () => new Response(null, { status: 404 }),
    openWindow: (url) => void opened.push(url),
    ...more,
  });
  return { store, storage, opened };
}

const manifest = (body: string, status = 200) => vi.fn(async () => new Response(body, { status }));

beforeEach(() => vi.useFakeTimers({ now: 1_700_000_000_000 }));
afterEach(() => vi.useRealTimers());

describe('one check in the desktop window', () => {
  it('asks the status once per page life; a failed last attempt opens the dialog and closing clears it', async () => {
    const fake = fakeBridge({
      update_status: () => ({ ...IDLE, outcome: { kind: 'failed', to: '0.19.0' }, previous: '0.18.1' }),
      check_update: () => null,
    });
    const { store } = makeStore(fake.bridge);
    await store.check('0.18.2');
    await store.check('0.18.2');
    expect(fake.names()).toEqual(['update_status', 'check_update', 'check_update']);
    expect(store.outcome.value).toEqual({ kind: 'failed', to: '0.19.0' });
    expect(store.previous.value).toBe('0.18.1');
    expect(store.open.value).toBe(true);
    store.close();
    expect([store.open.value, store.outcome.value]).toEqual([false, null]);
  });

  it('keeps an "updated" outcome when the dialog closes, and ignores a failing status call', async () => {
    const updated = makeStore(
      fakeBridge({ update_status: () => ({ ...IDLE, outcome: { kind: 'updated', from: '0.18.1', to: '0.18.2' } }), check_update: () => null })
        .bridge,
    ).store;
    await updated.check('0.18.2');
    updated.openDialog();
    updated.close();
    expect(updated.outcome.value).toEqual({ kind: 'updated', from: '0.18.1', to: '0.18.2' });

    const failing = makeStore(fakeBridge({ check_update: () => info('0.19.0') }).bridge).store;
    await failing.check('0.18.2');
    expect([failing.outcome.value, failing.available.value?.version, failing.open.value]).toEqual([null, '0.19.0', true]);
  });

  it('opens by itself only for a new, installable, not skipped and not postponed version', async () => {
    let answer: unknown = info('0.19.0', { notes: '- a' });
    const { store, storage } = makeStore(fakeBridge({ update_status: () => IDLE, check_update: () => answer }).bridge);

    await store.check('0.18.2');
    expect(store.available.value).toEqual({ version: '0.19.0', notes: '- a', installable: true });
    expect(store.open.value).toBe(true);

    // Closed without a postponement (as after a rollback offer): the same version does not reopen it.
    store.open.value = false;
    await store.check('0.18.2');
    expect(store.open.value).toBe(false);

    // A postponement holds its own version only: a newer one opens the dialog at once.
    answer = info('0.19.1');
    storage.setUpdateLater({ version: '0.19.1', at: Date.now() });
    await store.check('0.18.2');
    expect(store.open.value).toBe(false);
    answer = info('0.19.2');
    await store.check('0.18.2');
    expect(store.open.value).toBe(true);
    store.close();
    expect(storage.updateLater()).toEqual({ version: '0.19.2', at: Date.now() });

    // A skipped version shows in the banner but does not open the dialog.
    answer = info('0.19.3', { skipped: true });
    await store.check('0.18.2');
    expect([store.available.value?.version, store.open.value]).toEqual(['0.19.3', false]);

    // Nothing newer released: the release goes away.
    answer = null;
    await store.check('0.18.2');
    expect(store.available.value).toBeNull();
  });

  it('falls back to the manifest when check_update fails, as not installable', async () => {
    const fetch = manifest(JSON.stringify({ version: '0.19.0', notes: '  \n' }));
    const { store } = makeStore(fakeBridge({ update_status: () => IDLE }).bridge, { fetch });
    await store.check('0.18.2');
    expect(store.available.value).toEqual({ version: '0.19.0', notes: null, installable: false });
    expect(store.open.value).toBe(false);
    expect(fetch).toHaveBeenCalledWith('https://releases.test/server/latest.json', { cache: 'no-store' });
  });

  it('drops the result while a rollback offer is shown or an install runs, and skips the check while busy', async () => {
    let release: (v: unknown) => void = () => {};
    const fake = fakeBridge({
      update_status: () => IDLE,
      check_update: (args) => (args?.rollback ? info('0.18.1') : new Promise((r) => (release = r))),
    });
    const { store } = makeStore(fake.bridge);
    const pending = store.check('0.18.2');
    await vi.advanceTimersByTimeAsync(0);
    await store.startRollback();
    release(info('0.19.0'));
    await pending;
    expect([store.available.value, store.rollback.value]).toEqual([null, '0.18.1']);

    store.phase.value = 'downloading';
    const before = fake.calls.length;
    await store.check('0.18.2');
    expect(fake.calls.length).toBe(before);
  });
});

describe('the browser check', () => {
  it.each([
    ['a bad status', manifest('{"version":"0.19.0"}', 500)],
    ['a body that is not JSON', manifest('<html>')],
    ['no version', manifest('{"notes":"x"}')],
    ['a version that is not newer', manifest('{"version":"0.18.2"}')],
    ['a pre-release', manifest('{"version":"0.19.0-beta"}')],
    ['a failing request', vi.fn(async () => Promise.reject(new TypeError('offline')))],
  ])('%s gives no release', async (_, fetch) => {
    const { store } = makeStore(desktopBridge({}), { fetch: fetch as typeof globalThis.fetch });
    await store.check('0.18.2');
    expect(store.available.value).toBeNull();
  });

  it('a newer manifest gives a release to download, with its notes trimmed, and never opens the dialog', async () => {
    const { store } = makeStore(desktopBridge({}), { fetch: manifest('{"version":"v0.18.10","notes":"\\n- one\\n"}') });
    await store.check('0.18.9');
    expect(store.available.value).toEqual({ version: 'v0.18.10', notes: '- one', installable: false });
    expect(store.open.value).toBe(false);
  });
});

describe('install', () => {
  it('polls every 400 ms for the phase and progress, and stops with the rejection code', async () => {
    let status: object = { ...IDLE };
    let fail: (e: unknown) => void = () => {};
    const fake = fakeBridge({
      update_status: () => status,
      install_update: () => new Promise((_, reject) => (fail = reject)),
    });
    const { store } = makeStore(fake.bridge);
    store.available.value = { version: '0.19.0', notes: null, installable: true };
    store.open.value = true;
    store.outcome.value = { kind: 'failed', to: '0.19.0' };
    const done = store.install();
    expect([store.phase.value, store.progress.value, store.outcome.value]).toEqual(['downloading', null, null]);
    expect(fake.calls[0]).toEqual(['install_update', { rollback: false }]);

    await vi.advanceTimersByTimeAsync(POLL_EVERY_MS); // idle answer: nothing changes
    expect(store.phase.value).toBe('downloading');
    status = { ...IDLE, phase: 'downloading', downloaded: 10, total: null };
    await vi.advanceTimersByTimeAsync(POLL_EVERY_MS);
    expect(store.progress.value).toBeNull();
    status = { ...IDLE, phase: 'downloading', downloaded: 37, total: 100 };
    await vi.advanceTimersByTimeAsync(POLL_EVERY_MS);
    expect(store.progress.value).toBeCloseTo(0.37);
    status = { ...IDLE, phase: 'installing', downloaded: 120, total: 100 };
    await vi.advanceTimersByTimeAsync(POLL_EVERY_MS);
    expect([store.phase.value, store.progress.value]).toEqual(['installing', 1]);

    // Refused while busy: no second install, no close.
    await store.install();
    store.close();
    expect(store.open.value).toBe(true);
    expect(fake.names().filter((n) => n === 'install_update')).toHaveLength(1);

    fail({ code: 'signature', detail: 'bad' });
    await done;
    expect([store.phase.value, store.error.value]).toEqual(['failed', 'signature']);
    const polls = fake.calls.length;
    await vi.advanceTimersByTimeAsync(POLL_EVERY_MS * 3);
    expect(fake.calls.length).toBe(polls);
  });

  it('a poll answered after the install call failed does not bring back the download', async () => {
    let answerPoll: (v: unknown) => void = () => {};
    let fail: (e: unknown) => void = () => {};
    const fake = fakeBridge({
      update_status: () => new Promise((r) => (answerPoll = r)),
      install_update: () => new Promise((_, reject) => (fail = reject)),
    });
    const { store } = makeStore(fake.bridge);
    const done = store.install();
    await vi.advanceTimersByTimeAsync(POLL_EVERY_MS);
    fail('not an error object');
    await done;
    answerPoll({ ...IDLE, phase: 'downloading', downloaded: 1, total: 2 });
    await vi.advanceTimersByTimeAsync(0);
    expect([store.phase.value, store.error.value]).toEqual(['failed', 'install']);
  });
});

describe('rollback offer', () => {
  it.each([
    ['an offer', () => info('0.18.1'), { rollback: '0.18.1', phase: 'idle', error: null }],
    ['no release', () => null, { rollback: '0.18.1', phase: 'failed', error: 'unavailable' }],
    ['a failure', () => Promise.reject({ code: 'network' }), { rollback: '0.18.1', phase: 'failed', error: 'network' }],
  ])('%s', async (_, answer, expected) => {
    const fake = fakeBridge({ update_status: () => ({ ...IDLE, previous: '0.18.1' }), check_update: answer, install_update: () => undefined });
    const { store } = makeStore(fake.bridge);
    await store.check('0.18.2').catch(() => {});
    store.open.value = false;
    await store.startRollback();
    expect(fake.calls.at(-1)).toEqual(['check_update', { rollback: true }]);
    const { rollback, phase, error } = { rollback: store.rollback.value, phase: store.phase.value, error: store.error.value };
    expect({ rollback, phase, error }).toEqual(expected);
    expect(store.open.value).toBe(true);
  });

  it('installs with rollback, and closing does not postpone the available release', async () => {
    const fake = fakeBridge({
      check_update: (a) => (a?.rollback ? info('0.18.1') : info('0.19.0')),
      install_update: () => Promise.reject({ code: 'steamvr_running' }),
    });
    const { store, storage } = makeStore(fake.bridge);
    await store.check('0.18.2');
    await store.startRollback();
    await store.install();
    expect(fake.calls.at(-1)).toEqual(['install_update', { rollback: true }]);
    expect([store.phase.value, store.error.value]).toEqual(['failed', 'steamvr_running']);
    store.close();
    expect([storage.updateLater(), store.rollback.value, store.open.value]).toEqual([null, null, false]);
  });
});

describe('download page', () => {
  it.each([
    ['outside the window', desktopBridge({}), ['https://site.test/firmware']],
    ['inside, when open_downloads works', fakeBridge({ open_downloads: () => null }).bridge, []],
    ['inside, when open_downloads fails', fakeBridge({}).bridge, ['https://site.test/firmware']],
  ])('%s', async (_, bridge, opened) => {
    const made = makeStore(bridge);
    await made.store.openDownloads();
    expect(made.opened).toEqual(opened);
  });
});

describe('periodic check', () => {
  it('runs at once and every 6 hours only while a version is known and the check is on', async () => {
    const fake = fakeBridge({ update_status: () => IDLE, check_update: () => null });
    const { store } = makeStore(fake.bridge);
    const state = signal<StateMessage | null>(null);
    const stop = watchServer(store, state);
    const checks = () => fake.names().filter((n) => n === 'check_update').length;
    const off = stateMessage({ version: '0.18.2', settings: { updates: { check: false } } }) as StateMessage;
    const on = (version: string) => stateMessage({ version, settings: { updates: { check: true } } }) as StateMessage;

    state.value = off;
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS);
    expect(fake.calls).toEqual([]);

    state.value = on('0.18.2');
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.names()).toEqual(['update_status', 'check_update']);
    // Neither another "state" with the same values nor the store's own changes restart it.
    state.value = on('0.18.2');
    store.phase.value = 'failed';
    store.phase.value = 'idle';
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS - 1);
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(2);

    state.value = on('0.18.3'); // a new version checks again at once
    await vi.advanceTimersByTimeAsync(0);
    expect(checks()).toBe(3);

    state.value = off;
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS * 2);
    expect(checks()).toBe(3);
    stop();
  });
});
