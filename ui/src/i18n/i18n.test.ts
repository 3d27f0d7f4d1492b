import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { en } from './en';
import { es } from './es';
import { chooseLanguage } from './language';
import { fill, prepare } from './prepare';

/** Every leaf of a table with its path (a list counts as one entry). */
function entries(node: object, prefix = ''): [string, unknown][] {
  return Object.entries(node).flatMap(([k, v]): [string, unknown][] =>
    typeof v === 'object' && v !== null && !Array.isArray(v) ? entries(v, `${prefix}${k}.`) : [[`${prefix}${k}`, v]],
  );
}
const leaves = (node: object) => entries(node).map(([k]) => k);

describe('text tables', () => {
  it('have the same keys in both languages, listed in keys.txt, templates apart', () => {
    const listed = readFileSync(new URL('./keys.txt', import.meta.url), 'utf8').trim().split('\n');
    const fixed = (t: object) => leaves(t).filter((k) => !k.startsWith('templates.'));
    const templates = (t: object) => Object.keys((t as typeof en).templates);
    expect(fixed(en)).toEqual(listed.filter((k) => !k.startsWith('templates.')));
    expect(templates(en).map((k) => `templates.${k}`)).toEqual(listed.filter((k) => k.startsWith('templates.')));
    expect(fixed(es)).toEqual(fixed(en));
    expect(templates(es)).toEqual(templates(en));
    expect(es.connect.help).toHaveLength(en.connect.help.length);
  });

  it('keep the same placeholders in both languages', () => {
    const placeholders = (t: object) =>
      entries(t).map(([k, v]) => `${k}: ${JSON.stringify(v).match(/\{\w+\}/g)?.sort().join() ?? ''}`);
    expect(placeholders(es)).toEqual(placeholders(en));
  });
});

describe('language choice', () => {
  it.each([
    [null, ['fr-FR', 'es'], 'es'],
    [null, ['es-419'], 'es'],
    [null, ['ES-es'], 'es'],
    [null, ['pt-BR'], 'en'],
    [null, [], 'en'],
    ['en', ['es-ES'], 'en'],
  ] as const)('stored %j, browser %j → %s', (stored, browser, expected) => {
    expect(chooseLanguage(stored, browser)).toBe(expected);
  });
});

describe('templates', () => {
  const t = prepare(en);
  const tEs = prepare(es);

  it('fill replaces named placeholders and leaves unknown ones', () => {
    expect(fill('{a} and {b_2} and {c}', { a: 1, b_2: 'x' })).toBe('1 and x and {c}');
  });

  it.each([
    [4.9, 'just now', 'ahora mismo'],
    [9, '5 s ago', 'hace 5 s'],
    [59, '55 s ago', 'hace 55 s'],
    [60, '1 min ago', 'hace 1 min'],
    [3599, '59 min ago', 'hace 59 min'],
    [3600, '1 h ago', 'hace 1 h'],
    [null, 'over 4 h ago', 'hace más de 4 h'],
  ])('tracker.ago(%j)', (seconds, english, spanish) => {
    expect(t.tracker.ago(seconds)).toBe(english);
    expect(tEs.tracker.ago(seconds)).toBe(spanish);
  });

  it.each([
    [0.6, 'Slot 2 of 8, on time'],
    [1.4, 'Slot 2 of 8, on time · 1 out of slot/s'],
  ])('tracker.slotSynced with late %s', (late, text) => {
    expect(t.tracker.slotSynced(2, 8, late)).toBe(text);
  });

  it.each([
    [12, 'Adjusting the slot (+12 µs)'],
    [-7, 'Adjusting the slot (-7 µs)'],
    [0, 'Adjusting the slot (0 µs)'],
  ])('tracker.slotSyncing(%s)', (error, text) => {
    expect(t.tracker.slotSyncing(error)).toBe(text);
  });

  it('installs the operations at their paths beside the fixed texts, without the templates group', () => {
    expect(t.common.tracker(3)).toBe('Tracker 3');
    expect(t.common.cancel).toBe('Cancel');
    expect(t.tracker.learnedValue(12.6, -3.2)).toBe('13° heading · -3° around');
    expect(t.settings.steamvr.driver.failed('denied')).toBe('Could not install the SteamVR driver: denied');
    expect(t.settings.steamvr.driver.registered).toBe('SteamVR driver installed.');
    expect(tEs.live.osc.sending('127.0.0.1', 9000)).toBe('Enviando a 127.0.0.1:9000');
    expect('templates' in t).toBe(false);
    expect(typeof (en.tracker as Record<string, unknown>).ago).toBe('undefined'); // the source table is untouched
  });
});
