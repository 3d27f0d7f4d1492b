// The places that the shell keeps for pieces built elsewhere: the four step screens, the firmware
// prompts, the update dialog, the 3-D hosts and preview, the drawer's "Games" and "Your body" tabs
// and the General tab's firmware, dock and receivers cards. Each is the shell's stand-in until its
// own module replaces it here (the update dialog already has).
import type { ComponentChildren } from 'preact';
import { StepHeader } from '../components/StepHeader';
import { useI18n } from '../i18n/I18nProvider';
import type { StepId } from '../store/steps';

export interface ScreenProps {
  /** The screen's "next" action. */
  onNext: () => void;
  /** Opens the settings drawer on "outputs" (the live screen's settings action). */
  onSettings: () => void;
}

function StepScreen(props: { step: StepId }) {
  const { t } = useI18n();
  const headers = {
    connect: [t.connect.title, t.connect.description],
    assign: [t.assign.title, t.assign.descriptionBefore + t.assign.descriptionBold + t.assign.descriptionAfter],
    calibrate: [t.calibrate.title, t.calibrate.description],
    live: [t.live.title, t.live.description],
  } as const;
  const [title, description] = headers[props.step];
  return <StepHeader step={props.step} title={title} description={description} />;
}

export const ConnectScreen = (_: ScreenProps) => <StepScreen step="connect" />;
export const AssignScreen = (_: ScreenProps) => <StepScreen step="assign" />;
export const CalibrateScreen = (_: ScreenProps) => <StepScreen step="calibrate" />;
export const LiveScreen = (_: ScreenProps) => <StepScreen step="live" />;

/** The firmware and pairing dialogs; "later" hides a prompt key for this page life. */
export function FirmwarePrompts(_: { hidden: ReadonlySet<string>; asked: boolean; onLater: (key: string) => void }) {
  return null;
}

export { UpdateDialog } from '../update/UpdateDialog';

/** The shared 3-D viewport host around the shell. */
export function ViewportHost(props: { children: ComponentChildren }) {
  return <>{props.children}</>;
}

/** Where the 3-D view draws the pose previews of other layers. */
export function PosePreviewHost() {
  return null;
}

/** The pose preview box of the countdown dialog. */
export function PosePreview(props: { kind: string }) {
  return <div class="pose-preview" data-kind={props.kind} />;
}

export function GamesTab() {
  return null;
}

export function BodyTab() {
  return null;
}

export function FirmwareCard() {
  return null;
}

export function DockCard() {
  return null;
}

export function ReceiversCard() {
  return null;
}
