import { describe, expect, it } from 'vitest';
import { stateMessage } from '../testing/fixtures';
import { SETTINGS_COMMANDS, settingsCommand, type SettingsCommandType } from './settingsCommand';

describe('settingsCommand', () => {
  const state = stateMessage({ settings: { osc: { port: 9100 }, tap: { threshold: 20 } } });

  it.each(Object.entries(SETTINGS_COMMANDS))('%s carries the whole "%s" record of the last state', (type, member) => {
    const command = settingsCommand(state, type as SettingsCommandType, {}) as Record<string, unknown>;
    expect(Object.keys(command).sort()).toEqual([member, 'type'].sort());
    const record = (state.settings as unknown as Record<string, object>)[member]!;
    expect(Object.keys(command[member] as object).sort()).toEqual(Object.keys(record).sort());
    expect(command[member]).toEqual(record);
  });

  it('replaces only the changed members and leaves the state untouched', () => {
    expect(settingsCommand(state, 'set_osc', { enabled: true })).toEqual({
      type: 'set_osc',
      osc: { enabled: true, address: '127.0.0.1', port: 9100, send_head: false },
    });
    expect(state.settings.osc.enabled).toBe(false);
  });

  it('builds nothing before the first state', () => {
    expect(settingsCommand(null, 'set_feet', { plant: true })).toBeNull();
  });
});
