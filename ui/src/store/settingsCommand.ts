// Every command that changes a settings record sends the whole record as the last "state" showed
// it, with only the changed members replaced: the server fills a missing member with the
// record's default, not with its current value.
import type { Command, Settings, StateMessage } from './types';

/** Command tag → the member of `settings` (and of the command) that it carries. */
export const SETTINGS_COMMANDS = {
  set_osc: 'osc',
  set_steamvr: 'steamvr',
  set_drift: 'drift',
  set_tap: 'tap',
  set_latency: 'latency',
  set_filtering: 'filtering',
  set_feet: 'feet',
  set_updates: 'updates',
  set_body: 'body',
} as const satisfies Record<string, keyof Settings>;

export type SettingsCommandType = keyof typeof SETTINGS_COMMANDS;
type RecordOf<T extends SettingsCommandType> = Settings[(typeof SETTINGS_COMMANDS)[T]];

/**
 * The command `type` carrying its record from `state` with `changes` replaced; null before the
 * first "state", when there is no record to start from.
 */
export function settingsCommand<T extends SettingsCommandType>(
  state: StateMessage | null,
  type: T,
  changes: Partial<RecordOf<T>>,
): Extract<Command, { type: T }> | null {
  if (!state) return null;
  const member = SETTINGS_COMMANDS[type];
  const record = { ...state.settings[member], ...changes };
  return { type, [member]: record } as unknown as Extract<Command, { type: T }>;
}
