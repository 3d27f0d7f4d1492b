// The Connect screen's and the pairing dialogs' rules: which receivers can pair, which trackers
// wait for pairing, the saved trackers the receiver lost, the receiver sent with "pair_start",
// the texts of a finished pairing and the commands of a removal.
import { unpairedTrackers as unpairedIn } from '../../firmware/rules';
import { displayAddress, ownerOfAddress } from '../../radio';
import type { Texts } from '../../i18n/prepare';
import type { Command, DeviceView, FirmwareView, PairingFailure, PairingView, StateMessage, TrackerView } from '../../store/types';

/** The command that lets the user read the receiver on Linux (the rules file sorts before the seat rules). */
export const UDEV_COMMAND =
  'motion-tracker --udev | sudo tee /etc/udev/rules.d/70-korvane.rules && sudo udevadm control --reload-rules && sudo udevadm trigger';

/** Receivers that can pair: answering (a version) and with their own address, in list order. */
export function pairingReceivers(firmware: FirmwareView | null | undefined): DeviceView[] {
  return (firmware?.devices ?? []).filter(
    (d) => d.kind === 'receiver' && d.version !== null && d.version !== undefined && d.address !== null && d.address !== undefined,
  );
}

/** Trackers plugged in over USB that say they are not paired (an unknown state is not offered). */
export function unpairedTrackers(firmware: FirmwareView | null | undefined): DeviceView[] {
  return firmware ? unpairedIn(firmware) : [];
}

export function activeCount(trackers: readonly TrackerView[]): number {
  return trackers.filter((t) => t.active).length;
}

/** Trackers listed but silent. */
export function offlineCount(trackers: readonly TrackerView[]): number {
  return trackers.length - activeCount(trackers);
}

/**
 * Saved trackers that the connected receiver no longer reports: settings keys without a tracker of
 * that id, plus every parked entry. 0 while no receiver is connected.
 */
export function savedButMissing(state: StateMessage | null, trackers: readonly TrackerView[]): number {
  if (!state?.source.connected) return 0;
  const ids = new Set(trackers.map((t) => t.id));
  const saved = Object.keys(state.settings.trackers ?? {}).filter((key) => !ids.has(Number(key))).length;
  return saved + Object.keys(state.settings.parked ?? {}).length;
}

/** The user's receiver choice is only offered with two receivers or more. */
export function showsReceiverChoice(receivers: readonly DeviceView[]): boolean {
  return receivers.length >= 2;
}

/** The receiver the control shows: the chosen one while it is still there, else the first. */
export function shownReceiver(receivers: readonly DeviceView[], chosen: string | null): string | null {
  return receivers.find((r) => r.id === chosen)?.id ?? receivers[0]?.id ?? null;
}

/** The receiver sent with "pair_start": the chosen one while it is still there; else the server picks. */
export function sentReceiver(receivers: readonly DeviceView[], chosen: string | null): string | null {
  return showsReceiverChoice(receivers) && receivers.some((r) => r.id === chosen) ? chosen : null;
}

/** A receiver as an option and a box title: name, address, number of stored trackers, when known. */
export function receiverLabel(t: Texts, receiver: DeviceView): string {
  const parts = [receiver.name || t.pairing.receiver];
  if (receiver.address) parts.push(displayAddress(receiver.address));
  if (Array.isArray(receiver.stored)) parts.push(`${receiver.stored.length} ${t.pairing.storedTrackers}`);
  return parts.join(' · ');
}

/** The Connect screen's pair button: the first unpaired tracker, or a pairing by radio. */
export function pairButton(t: Texts, unpaired: readonly DeviceView[], receiver: string | null) {
  const tracker = unpaired[0]?.id ?? null;
  return {
    label: tracker === null ? t.pairing.titleRadio : t.pairing.title,
    hint: tracker === null ? t.pairing.connectRadioHint : t.pairing.connectUnpaired,
    command: { type: 'pair_start', tracker, receiver } satisfies Command,
  };
}

/** The pairing offer's device line: name and address, each when present. */
export function offerDeviceLine(device: DeviceView): string {
  const parts: string[] = [];
  if (device.name) parts.push(device.name);
  if (device.address) parts.push(displayAddress(device.address));
  return parts.join(' · ');
}

/** The amber banner's line while the receiver is in pairing mode. */
export function pairingBannerLine(t: Texts, left: number | null | undefined): string {
  return typeof left === 'number' && left !== 0 ? `${t.pairing.receiverPairing} · ${left} ${t.pairing.secondsLeft}` : t.pairing.receiverPairing;
}

/** The receiver panel asks for the udev rule when the source's error names a permission. */
export function needsPermissionHelp(message: string | null | undefined): boolean {
  return /permission/i.test(message ?? '');
}

// ---- the pairing dialog ----

/** A pairing by radio listens for any tracker; otherwise one plugged tracker is paired. */
export function isRadioPairing(view: PairingView): boolean {
  return view.tracker === null || view.tracker === undefined;
}

/** The seconds bar's full length: the receiver's window. */
export function pairingWindow(view: PairingView): number {
  return isRadioPairing(view) ? 120 : 45;
}

/** The seconds bar's fill in whole per cent, held between 0 and 100. */
export function secondsPercent(seconds: number, total: number): number {
  const percent = Math.round((seconds / total) * 100);
  return Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 0;
}

export interface FailureShown {
  code: PairingFailure | string;
  /** The sentence for the code; null for a code the page has no text for. */
  text: string | null;
  oldFirmware: boolean;
  retry: boolean;
}

/** A failed pairing: no code counts as a timeout; "full" cannot be retried. */
export function failureShown(t: Texts, view: PairingView): FailureShown {
  const code: string = view.failure ?? 'timeout';
  const texts = t.pairing.failures as Record<string, string>;
  return {
    code,
    text: Object.hasOwn(texts, code) ? texts[code]! : null,
    oldFirmware: view.old_firmware === true && code === 'timeout',
    retry: code !== 'full',
  };
}

/** A finished tracker pairing's line: its number on the receiver and its address, each when known. */
export function pairedLine(t: Texts, view: PairingView): string {
  const parts: string[] = [];
  if (view.tracker_id !== null && view.tracker_id !== undefined) parts.push(`${t.pairing.trackerId} ${view.tracker_id}`);
  const first = view.added?.[0];
  if (first !== undefined) parts.push(displayAddress(first));
  return parts.join(' · ');
}

/** "Try again" repeats the same tracker and receiver. */
export function retryCommand(view: PairingView): Command {
  return { type: 'pair_start', tracker: view.tracker ?? null, receiver: view.receiver ?? null };
}

// ---- the receivers card ----

/** The card's buttons wait while an update runs or a pairing is still going. */
export function receiversBusy(firmware: FirmwareView | null | undefined): boolean {
  if (!firmware) return false;
  if (firmware.job) return true;
  const stage = firmware.pairing?.stage;
  return stage !== undefined && stage !== 'done' && stage !== 'failed';
}

/** Removing a stored tracker: the receiver forgets it, then the server forgets the tracker that owns it. */
export function removeCommands(address: string, trackers: readonly TrackerView[]): Command[] {
  const owner = ownerOfAddress(address, trackers);
  const commands: Command[] = [{ type: 'pair_forget', address }];
  if (owner) commands.push({ type: 'forget_tracker', tracker_id: owner.id });
  return commands;
}
