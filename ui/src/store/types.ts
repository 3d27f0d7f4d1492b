// The server's messages and the page's commands, as the UI port carries them. Field names are the
// server's own JSON keys; a quaternion is [x, y, z, w], a position [x, y, z] in metres.

export type Vec3 = [number, number, number];
export type Quat = [number, number, number, number];

export type TrackerRole =
  | 'generic'
  | 'waist'
  | 'chest'
  | 'left_foot'
  | 'right_foot'
  | 'left_knee'
  | 'right_knee'
  | 'left_elbow'
  | 'right_elbow'
  | 'left_ankle'
  | 'right_ankle'
  | 'head'
  | 'left_hand'
  | 'right_hand'
  | 'neck'
  | 'upper_chest'
  | 'hip'
  | 'left_shoulder'
  | 'right_shoulder'
  | 'left_wrist'
  | 'right_wrist';

export type BodyPoint =
  | 'head'
  | 'chest'
  | 'waist'
  | 'left_knee'
  | 'right_knee'
  | 'left_foot'
  | 'right_foot'
  | 'left_elbow'
  | 'right_elbow'
  | 'neck'
  | 'upper_chest'
  | 'hip'
  | 'left_shoulder'
  | 'right_shoulder'
  | 'left_lower_arm'
  | 'right_lower_arm'
  | 'left_hand'
  | 'right_hand'
  | 'left_lower_leg'
  | 'right_lower_leg';

// ---- settings records inside "state" ----

export interface OscSettings {
  enabled: boolean;
  address: string;
  port: number;
  send_head: boolean;
}
export interface SteamVrSettings {
  enabled: boolean;
  driver_port: number;
  fluid: boolean;
  extra_smoothing_ms: number;
  adaptive_smoothing: boolean;
  on_body: boolean;
}
export interface DriftSettings {
  enabled: boolean;
  hinge: boolean;
}
export interface UpdateSettings {
  check: boolean;
  dock: boolean;
  diversity: boolean;
}
export interface TapSettings {
  enabled: boolean;
  taps: number;
  threshold: number;
  window_ms: number;
  debounce_ms: number;
  cooldown_ms: number;
}
export interface LatencySettings {
  compensate: boolean;
}
export type FilterMode = 'none' | 'smoothing' | 'prediction';
export interface FilteringSettings {
  mode: FilterMode;
  amount: number;
}
export interface FeetSettings {
  floor_clip: boolean;
  plant: boolean;
  on_foot: boolean;
}
export interface BodyProportions {
  height: number;
  head: number;
  upper_spine: number;
  lower_spine: number;
  pelvis: number;
  hip_width: number;
  upper_leg: number;
  lower_leg: number;
  foot: number;
  ankle: number;
  shoulder_width: number;
  upper_arm: number;
  lower_arm: number;
}
export interface BodyFitReport {
  previous: BodyProportions;
  samples: number;
  rms: number;
}
export interface BodyFitSettings {
  enabled: boolean;
  last: BodyFitReport | null;
}
export interface TrackerSettings {
  role: TrackerRole;
  name: string;
  mac?: string;
}
export interface Settings {
  osc: OscSettings;
  steamvr: SteamVrSettings;
  drift: DriftSettings;
  updates: UpdateSettings;
  tap: TapSettings;
  latency: LatencySettings;
  filtering: FilteringSettings;
  feet: FeetSettings;
  joint_limits: boolean;
  body: BodyProportions;
  body_fit: BodyFitSettings;
  floor_offset: number;
  trackers: Record<string, TrackerSettings>;
  parked: Record<string, TrackerSettings>;
}

// ---- "state" ----

export interface SourceStatus {
  connected: boolean;
  name: string;
  message: string;
  pairing: boolean;
  pairing_left: number | null;
}
export interface OutputStatus {
  steamvr_connected: boolean;
  hmd: boolean;
  latency_ms: number | null;
}
export type DriverInstall =
  | { status: 'registered'; path: string }
  | { status: 'added'; path: string; replaced: string[] }
  | { status: 'steam_vr_missing' }
  | { status: 'failed'; message: string };

export interface LatestView {
  tracker: string;
  receiver: string;
}
export type DeviceStatus = 'unknown' | 'unsupported' | 'unconfirmed' | 'unpublished' | 'up_to_date' | 'update';
export interface DeviceView {
  id: string;
  kind: 'tracker' | 'receiver';
  name: string;
  version: string | null;
  latest: string | null;
  status: DeviceStatus;
  experimental: boolean;
  address: string | null;
  paired: boolean | null;
  stored: string[] | null;
  can_forget: boolean;
  dock: boolean;
}
export interface RecoveryView {
  id: string;
  bootloader: 'uf2' | 'nordic' | 'mcuboot';
  label: string;
}
export type JobStage = 'downloading' | 'bootloader' | 'writing' | 'restarting' | 'done' | 'failed';
export type JobFailure =
  | 'unavailable'
  | 'download'
  | 'integrity'
  | 'console'
  | 'bootloader'
  | 'write'
  | 'not_back'
  | 'version';
export interface JobView {
  device: string;
  kind: string;
  from: string | null;
  to: string | null;
  file: string;
  stage: JobStage;
  progress: number;
  failure: JobFailure | null;
  detail: string | null;
  retry: string | null;
  driver: 'offered' | 'installing' | 'installed' | 'failed' | null;
}
export interface DockView {
  enabled: boolean;
  ports: number;
  rescued: number | null;
}
export type PairingFailure = 'no_receiver' | 'console' | 'full' | 'timeout' | 'tracker_gone' | 'receiver_gone';
export interface PairingView {
  tracker: string | null;
  receiver: string | null;
  stage: 'waiting' | 'listening' | 'done' | 'failed';
  failure: PairingFailure | null;
  detail: string | null;
  seconds_left: number;
  added: string[];
  tracker_id: number | null;
  old_firmware: boolean;
}
export interface FirmwareView {
  enabled: boolean;
  latest: LatestView | null;
  devices: DeviceView[];
  recovery: RecoveryView[];
  job: JobView | null;
  batch: JobView[];
  dock: DockView | null;
  pairing: PairingView | null;
  guide: string;
}

export interface StateMessage {
  type: 'state';
  version: string;
  simulated: boolean;
  config_dir: string | null;
  source: SourceStatus;
  settings: Settings;
  profiles: string[];
  links: OutputStatus;
  osc_error: string | null;
  driver_install: DriverInstall | null;
  recording: string | null;
  firmware: FirmwareView | null;
}

// ---- "frame" ----

export type Fault = 'imu' | 'system' | 'no_battery' | 'charge_stalled' | 'charge_failed' | 'out_of_slot';
export interface SensorCalibrationView {
  kind: 'gyro_auto' | 'imu' | 'six_side' | 'mag' | 'unknown';
  seconds_ago: number | null;
}
export interface MountingRead {
  correction: number;
  tilt: number;
}
export interface RadioView {
  slots: number;
  slot: number;
  slot_error_us: number;
  late_per_s: number;
  late_total: number;
  synced: boolean;
}
export interface TrackerView {
  id: number;
  name: string;
  role: TrackerRole;
  active: boolean;
  rotation: Quat;
  rate: number;
  battery: number | null;
  charging: boolean;
  voltage: number | null;
  temperature: number | null;
  rssi: number | null;
  firmware: string | null;
  faults: Fault[];
  sensor_calibration: SensorCalibrationView | null;
  mac: string | null;
  calibrated: boolean;
  mounting_calibrated: boolean;
  mounting_angle: number;
  mounting_read: MountingRead | null;
  drift_correction: number;
  reference: 'headset' | 'controller' | null;
  latency_ms: number | null;
  learned_mounting: [number, number];
  radio: RadioView | null;
}
export interface ControllerView {
  hand: string;
  position: Vec3;
}
export type MarkKind = 'knee' | 'hip' | 'shoulder';
export type MeasureKind = 'floor' | 'height' | 'arms' | { mark: MarkKind };
export type BodyMarks = Partial<Record<MarkKind, number | null>>;
export interface DevicesView {
  hmd: Vec3 | null;
  controllers: ControllerView[];
  measuring: MeasureKind | null;
  marks: BodyMarks;
}
export interface OutputView {
  point: BodyPoint;
  position: Vec3;
  rotation: Quat;
}
export interface SkeletonView {
  joints: Record<string, Vec3>;
  bones: Record<string, Quat>;
  outputs: OutputView[];
}
export interface FrameMessage {
  type: 'frame';
  trackers: TrackerView[];
  skeleton: SkeletonView;
  devices?: DevicesView;
}

// ---- "notice" ----

export type NoticeLevel = 'info' | 'success' | 'warning' | 'error';
export interface NoticeMessage {
  type: 'notice';
  level: NoticeLevel;
  message: string;
}

export type ServerMessage = StateMessage | FrameMessage | NoticeMessage;

// ---- commands ----

export type ResetKind = 'full' | 'yaw' | 'mounting' | 'foot_mounting';

export type Command =
  | { type: 'set_role'; tracker_id: number; role: TrackerRole }
  | { type: 'set_name'; tracker_id: number; name: string }
  | { type: 'set_mounting_angle'; tracker_id: number; degrees: number }
  | { type: 'reset'; kind: ResetKind }
  | { type: 'clear_calibration' }
  | { type: 'forget_tracker'; tracker_id: number }
  | { type: 'forget_unpaired' }
  | { type: 'set_osc'; osc: OscSettings }
  | { type: 'set_steamvr'; steamvr: SteamVrSettings }
  | { type: 'set_drift'; drift: DriftSettings }
  | { type: 'set_tap'; tap: TapSettings }
  | { type: 'set_latency'; latency: LatencySettings }
  | { type: 'set_filtering'; filtering: FilteringSettings }
  | { type: 'set_feet'; feet: FeetSettings }
  | { type: 'set_updates'; updates: UpdateSettings }
  | { type: 'set_joint_limits'; enabled: boolean }
  | { type: 'set_height'; height: number }
  | { type: 'set_body'; body: BodyProportions }
  | { type: 'measure_floor' }
  | { type: 'measure_height' }
  | { type: 'measure_arms' }
  | { type: 'measure_mark'; mark: MarkKind }
  | { type: 'save_profile'; name: string }
  | { type: 'load_profile'; name: string }
  | { type: 'delete_profile'; name: string }
  | { type: 'set_body_fit'; enabled: boolean }
  | { type: 'undo_body_fit' }
  | { type: 'record'; on: boolean }
  | { type: 'firmware_update'; device: string; reinstall?: boolean }
  | { type: 'firmware_update_dock'; devices: string[]; reinstall?: boolean }
  | { type: 'firmware_rescue_dock' }
  | { type: 'firmware_retry_dock' }
  | { type: 'firmware_recover'; bootloader: string; file: string }
  | { type: 'firmware_confirm'; device: string; ours: boolean }
  | { type: 'firmware_dismiss' }
  | { type: 'firmware_install_driver' }
  | { type: 'pair_start'; tracker: string | null; receiver: string | null }
  | { type: 'pair_forget'; address: string }
  | { type: 'pair_stop' }
  | { type: 'pair_dismiss' };
