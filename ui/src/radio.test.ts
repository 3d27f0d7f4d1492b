import { describe, expect, it } from 'vitest';
import { trackerView } from './testing/fixtures';
import { displayAddress, ownerOfAddress } from './radio';

describe('radio address display', () => {
  it.each([
    ['a1b2c3d4e5f6', 'F6:E5:D4:C3:B2:A1'],
    ['a1b2c3d', 'C3:B2:A1'],
    ['A1', 'A1'],
    ['a', ''],
    ['', ''],
  ])('%j → %j', (address, shown) => {
    expect(displayAddress(address)).toBe(shown);
  });

  it('ties a stored address to the tracker whose mac is its display form', () => {
    const owner = trackerView(1, { mac: 'f6:e5:d4:c3:b2:a1' });
    const trackers = [trackerView(0, { mac: null }), owner];
    expect(ownerOfAddress('a1b2c3d4e5f6', trackers)).toBe(owner);
    expect(ownerOfAddress('a1b2c3d4e5f7', trackers)).toBeUndefined();
    expect(ownerOfAddress('', [trackerView(0, { mac: null })])).toBeUndefined();
  });
});
