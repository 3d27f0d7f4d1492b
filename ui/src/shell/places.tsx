// The places that the shell keeps for pieces built elsewhere: the four step screens, the firmware
// prompts, the update dialog, the 3-D hosts and preview, the drawer's "Games" and "Your body" tabs
// and the General tab's firmware, dock and receivers cards. Each is the shell's stand-in until its
// own module replaces it here.
import { useEffect } from 'preact/hooks';
import { StepHeader } from '../components/StepHeader';
import { useI18n } from '../i18n/I18nProvider';
import type { StepId } from '../store/steps';
import { requestPoseAvatar } from '../view3d/PosePreviewHost';
import { ViewportSlot } from '../view3d/ViewportHost';

export interface ScreenProps {
  /** The screen's "next" action. */
  onNext: () => void;
  /** Opens the settings drawer on "outputs" (the live screen's settings action). */
  onSettings: () => void;
}

function StepScreen(props: { step: StepId; children?: preact.ComponentChildren }) {
  const { t } = useI18n();
  const headers = {
    connect: [t.connect.title, t.connect.description],
    assign: [t.assign.title, t.assign.descriptionBefore + t.assign.descriptionBold + t.assign.descriptionAfter],
    calibrate: [t.calibrate.title, t.calibrate.description],
    live: [t.live.title, t.live.description],
  } as const;
  const [title, description] = headers[props.step];
  return (
    <>
      <StepHeader step={props.step} title={title} description={description} />
      {props.children}
    </>
  );
}

export const ConnectScreen = (_: ScreenProps) => <StepScreen step="connect" />;
export const AssignScreen = (_: ScreenProps) => <StepScreen step="assign" />;
/** The calibrate and live stand-ins hold the body view (with tracker models) until their screens land. */
function BodyStepScreen(props: { step: StepId }) {
  // Both screens can open a countdown, so they share the pose preview's avatar load.
  useEffect(requestPoseAvatar, []);
  return (
    <StepScreen step={props.step}>
      <div class="body-view-slot">
        <ViewportSlot trackerModels />
      </div>
    </StepScreen>
  );
}

export const CalibrateScreen = (_: ScreenProps) => <BodyStepScreen step="calibrate" />;
export const LiveScreen = (_: ScreenProps) => <BodyStepScreen step="live" />;

/** The firmware and pairing dialogs; "later" hides a prompt key for this page life. */
export function FirmwarePrompts(_: { hidden: ReadonlySet<string>; asked: boolean; onLater: (key: string) => void }) {
  return null;
}

export { UpdateDialog } from '../update/UpdateDialog';

/** The shared 3-D viewport host around the shell, the pose preview host and the countdown's preview box. */
export { ViewportHost } from '../view3d/ViewportHost';
export { PosePreviewHost, PosePreviewBox as PosePreview } from '../view3d/PosePreviewHost';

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
