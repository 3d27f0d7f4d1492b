// The places that the shell keeps for pieces built elsewhere: the four step screens, the firmware
// prompts, the update dialog, the 3-D hosts and preview, the drawer's "Games" and "Your body" tabs
// and the General tab's firmware, dock and receivers cards. Each is the shell's stand-in until its
// own module replaces it here.

export interface ScreenProps {
  /** The screen's "next" action. */
  onNext: () => void;
  /** Opens the settings drawer on "outputs" (the live screen's settings action). */
  onSettings: () => void;
}

export { ConnectScreen } from '../screens/connect/ConnectScreen';
export { AssignScreen } from '../screens/assign/AssignScreen';
export { CalibrateScreen } from '../screens/calibrate/CalibrateScreen';
export { LiveScreen } from '../screens/live/LiveScreen';

export { FirmwarePrompts } from '../firmware/FirmwarePrompts';

export { UpdateDialog } from '../update/UpdateDialog';

/** The shared 3-D viewport host around the shell, the pose preview host and the countdown's preview box. */
export { ViewportHost } from '../view3d/ViewportHost';
export { PosePreviewHost, PosePreviewBox as PosePreview } from '../view3d/PosePreviewHost';

export { GamesTab } from '../screens/settings/GamesTab';
export { BodyTab } from '../screens/settings/BodyTab';

export { FirmwareCard, DockCard } from '../firmware/Cards';

export { ReceiversCard } from '../screens/connect/ReceiversCard';
