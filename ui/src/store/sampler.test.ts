import { describe, expect, it } from 'vitest';
import { frameMessage, trackerView, yaw } from '../testing/fixtures';
import { applyMessage, createStore, sampleFrame } from './store';

describe('sampler', () => {
  it.each([
    ['0.3 rad in one sample', true, 0.3, 1.5, true],
    ['0.2 rad in one sample', true, 0.2, 1.0, false],
    ['inactive tracker', false, 0.5, 0, false],
  ])('%s', (_name, active, angle, speed, moving) => {
    const store = createStore();
    applyMessage(store, frameMessage([trackerView(4, { active, rotation: yaw(0) })]));
    sampleFrame(store);
    expect(store.speeds.value.get(4)).toBe(0); // first sighting
    applyMessage(store, frameMessage([trackerView(4, { active, rotation: yaw(angle) })]));
    sampleFrame(store);
    expect(store.speeds.value.get(4)).toBeCloseTo(speed, 9);
    expect(store.moving.value.has(4)).toBe(moving);
  });

  it('remembers an inactive tracker rotation, so it has a speed once it transmits again', () => {
    const store = createStore();
    applyMessage(store, frameMessage([trackerView(1, { active: false, rotation: yaw(0) })]));
    sampleFrame(store);
    applyMessage(store, frameMessage([trackerView(1, { active: true, rotation: yaw(0.3) })]));
    sampleFrame(store);
    expect(store.speeds.value.get(1)).toBeCloseTo(1.5, 9);
  });

  it('keeps the output list and the empty moving set when nothing changed, and drops head', () => {
    const store = createStore();
    sampleFrame(store); // no frame yet: nothing happens
    expect(store.trackers.value).toEqual([]);
    applyMessage(store, frameMessage([trackerView(0)], ['head', 'waist', 'left_foot']));
    sampleFrame(store);
    const outputs = store.outputs.value;
    const moving = store.moving.value;
    expect(outputs).toEqual(['waist', 'left_foot']);
    applyMessage(store, frameMessage([trackerView(0)], ['head', 'waist', 'left_foot']));
    sampleFrame(store);
    expect(store.outputs.value).toBe(outputs);
    expect(store.moving.value).toBe(moving);
  });

  it('uses the default devices record for a frame without one', () => {
    const store = createStore();
    const frame = frameMessage([trackerView(0)]);
    delete frame.devices;
    applyMessage(store, frame);
    sampleFrame(store);
    expect(store.devices.value).toEqual({ hmd: null, controllers: [], measuring: null, marks: {} });
  });

  it('gives speed 0 to a tracker whose rotation is not four numbers, and skips entries without an id', () => {
    const store = createStore();
    applyMessage(store, frameMessage([trackerView(2, { rotation: yaw(0) })]));
    sampleFrame(store);
    const bad = frameMessage([trackerView(2, { rotation: [0, 'x', 0] as never }), { name: 'no id' } as never]);
    applyMessage(store, bad);
    sampleFrame(store);
    expect(store.speeds.value.get(2)).toBe(0);
    expect(store.trackers.value.map((t) => t.id)).toEqual([2]);
  });
});
