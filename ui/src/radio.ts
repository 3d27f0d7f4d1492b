// Radio addresses as the page shows them: the server's hexadecimal text upper-cased, cut into
// byte pairs from the start (a last odd character is dropped), in reverse order, joined by colons.
// Commands always carry the address as received, never this form.
import type { TrackerView } from './store/types';

export function displayAddress(address: string): string {
  const hex = address.toUpperCase();
  const pairs: string[] = [];
  for (let i = 0; i + 1 < hex.length; i += 2) pairs.push(hex.slice(i, i + 2));
  return pairs.reverse().join(':');
}

/** The tracker whose `mac` (compared upper-cased) is the stored address's display form. */
export function ownerOfAddress(stored: string, trackers: readonly TrackerView[]): TrackerView | undefined {
  const shown = displayAddress(stored);
  return trackers.find((t) => t.mac !== null && t.mac !== undefined && t.mac.toUpperCase() === shown);
}
