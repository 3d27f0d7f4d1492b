// The small rules of the self-update flow: the browser check's version order, the "later" window,
// the error code of a rejected command and the release notes as lines.
import type { UpdateLater } from '../storage';

/** How long a "Later" keeps the dialog from opening by itself for the same version. */
export const LATER_MS = 86_400_000;

/** Three decimal numbers, optionally after a "v"; any other shape (a pre-release, two or four numbers) is null. */
export function parseVersion(text: string): [number, number, number] | null {
  const m = /^v?(\d+)\.(\d+)\.(\d+)$/.exec(text.trim());
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

/** Whether `a` is newer than `b`; a text of another shape is never newer and never older. */
export function isNewer(a: string, b: string): boolean {
  const x = parseVersion(a);
  const y = parseVersion(b);
  if (!x || !y) return false;
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i]! > y[i]!;
  return false;
}

/** A version stays postponed for 24 hours after "Later". */
export function isPostponed(later: UpdateLater | null, version: string, now: number): boolean {
  return later !== null && later.version === version && now - later.at < LATER_MS;
}

export const ERROR_CODES = ['steamvr_running', 'network', 'signature', 'install', 'unavailable', 'unsupported', 'busy'] as const;
export type UpdateErrorCode = (typeof ERROR_CODES)[number];

/** The code of a rejection: its `code` field when that is a text, else "install". */
export function errorCode(reason: unknown): string {
  if (typeof reason === 'object' && reason !== null) {
    const code = (reason as { code?: unknown }).code;
    if (typeof code === 'string') return code;
  }
  return 'install';
}

/** The notes as list items: a leading "-" or "*" bullet goes, each line is trimmed, empty lines are dropped. */
export function noteLines(notes: string): string[] {
  return notes
    .split(/\r\n|\r|\n/)
    .map((line) => line.replace(/^\s*[-*]\s*/, '').trim())
    .filter((line) => line !== '');
}
