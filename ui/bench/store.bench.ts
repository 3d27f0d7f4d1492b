// Cost of one "frame" on the page: its arrival (parse + applyMessage, which must not redraw) and
// one sampler run over it, for 20 trackers. Target: under 0.2 ms per frame together.
import { bench, describe } from 'vitest';
import { frameMessage, trackerView, yaw } from '../src/testing/fixtures';
import { applyMessage, createStore, sampleFrame } from '../src/store/store';

const POINTS = ['head', 'chest', 'waist', 'left_knee', 'right_knee', 'left_foot', 'right_foot', 'left_elbow', 'right_elbow'];
const texts = [0, 1].map((k) =>
  JSON.stringify(
    frameMessage(
      Array.from({ length: 20 }, (_, i) => trackerView(i, { role: 'waist', rotation: yaw(0.1 * i + 0.3 * k) })),
      POINTS,
    ),
  ),
);
const store = createStore();
let n = 0;

describe('frame of 20 trackers', () => {
  bench('arrival: JSON.parse + applyMessage', () => {
    applyMessage(store, JSON.parse(texts[n++ & 1]!));
  });
  bench('one sampler run', () => {
    applyMessage(store, JSON.parse(texts[n++ & 1]!));
    sampleFrame(store);
  });
});
