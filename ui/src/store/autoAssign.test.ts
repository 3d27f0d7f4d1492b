import { describe, expect, it } from 'vitest';
import { trackerView } from '../testing/fixtures';
import { MotionCounter, watchMotion } from './autoAssign';
import { createStore } from './store';
import type { TrackerView } from './types';

const FAST = 2;
const STILL = 0;

/** Feeds samples of speeds (one row per sample, one column per tracker) and returns the winner per sample. */
function run(trackers: TrackerView[], rows: number[][]): (number | null)[] {
  const counter = new MotionCounter();
  return rows.map((row) => {
    const speeds = new Map(trackers.map((t, i) => [t.id, row[i] ?? 0]));
    return counter.observe(trackers, speeds)?.id ?? null;
  });
}

describe('MotionCounter', () => {
  const two = [trackerView(5), trackerView(7)];
  it.each<[string, TrackerView[], number[][], (number | null)[]]>([
    ['three moving samples win on the third', two, [[FAST, 0], [FAST, 0], [FAST, 0]], [null, null, 5]],
    [
      'a pause costs one: counter 1, 0, 1, 2, 3',
      two,
      [[FAST, 0], [STILL, 0], [FAST, 0], [FAST, 0], [FAST, 0]],
      [null, null, null, null, 5],
    ],
    ['two reaching 3 together: the first in the list', two, [[FAST, FAST], [FAST, FAST], [FAST, FAST]], [null, null, 5]],
    [
      'the highest counter wins over the earlier one',
      two,
      [[0, FAST], [FAST, FAST], [FAST, FAST], [FAST, FAST]],
      [null, null, 7, 7],
    ],
    ['speed at the threshold is not moving', two, [[1.2, 0], [1.2, 0], [1.2, 0]], [null, null, null]],
    ['an inactive tracker never counts', [trackerView(5, { active: false })], [[FAST], [FAST], [FAST]], [null, null, null]],
  ])('%s', (_name, trackers, rows, winners) => {
    expect(run(trackers, rows)).toEqual(winners);
  });
});

describe('watchMotion', () => {
  function setup(trackers: TrackerView[]) {
    const store = createStore();
    const sent: string[] = [];
    store.socket = { readyState: 1, send: (t) => sent.push(t) };
    store.trackers.value = trackers;
    const sample = (speed: number) => {
      store.speeds.value = new Map(trackers.map((t) => [t.id, speed]));
    };
    return { store, sent, sample };
  }

  it('sends set_role for the winner, reports it and starts counting afresh', () => {
    const { store, sent, sample } = setup([trackerView(3)]);
    const reported: number[] = [];
    const stop = watchMotion(store, 'left_foot', (id) => reported.push(id));
    sample(FAST); // the latest sample was already counted once at the start (speeds empty: still)
    sample(FAST);
    sample(FAST);
    expect(sent).toEqual(['{"type":"set_role","tracker_id":3,"role":"left_foot"}']);
    expect(reported).toEqual([3]);
    sample(FAST);
    sample(FAST);
    expect(reported).toEqual([3]);
    stop();
  });

  it('only reports a tracker that already has the target role', () => {
    const { store, sent, sample } = setup([trackerView(3, { role: 'chest' })]);
    const reported: number[] = [];
    const stop = watchMotion(store, 'chest', (id) => reported.push(id));
    for (let i = 0; i < 3; i++) sample(FAST);
    expect(reported).toEqual([3]);
    expect(sent).toEqual([]);
    stop();
  });
});
