// The pieces about single trackers that several screens show: battery, signal and radio-slot
// indicators, the tracker card, the details dialog and the mounting angle control.
import { createPortal } from 'preact/compat';
import { useRef, useState } from 'preact/hooks';
import { Button } from '../../components/Button';
import { Icon } from '../../components/Icon';
import { Modal } from '../../components/Modal';
import { Slider } from '../../components/Slider';
import { StatusLight } from '../../components/controls';
import { useI18n } from '../../i18n/I18nProvider';
import { useShell } from '../../shell/ShellContext';
import { useServer } from '../../store/ServerProvider';
import type { RadioView, TrackerRole, TrackerView } from '../../store/types';
import { TrackerPreview } from '../../view3d/TrackerPreviews';
import {
  ALL_ROLES,
  MOUNTING_PRESETS,
  batteryTone,
  cardSensorLine,
  cardStatus,
  removal,
  roleOptionText,
  shownAngle,
  signalBars,
  slotBadge,
  technicalRows,
  type LocalAngle,
} from './tracker';

export function BatteryIndicator(props: { level: number | null; charging: boolean }) {
  const { t } = useI18n();
  const tone = batteryTone(props.level);
  return (
    <span class={`battery tone-${tone}`} title={props.charging ? t.tracker.charging : t.tracker.battery} data-tone={tone}>
      <span class="battery-shell" aria-hidden="true">
        <span class="battery-fill" style={{ width: `${Math.max(0, Math.min(100, props.level ?? 0))}%` }} />
      </span>
      {props.charging && <Icon name="bolt" size={12} />}
      <span class="mono">{props.level === null ? '—' : `${props.level}%`}</span>
    </span>
  );
}

export function SignalIndicator(props: { rssi: number | null }) {
  const { t } = useI18n();
  const lit = signalBars(props.rssi);
  const tip = props.rssi === null ? t.tracker.signalUnknown : t.tracker.signalDbm(props.rssi);
  return (
    <span class="signal" title={tip} role="img" aria-label={tip} data-bars={lit}>
      {[1, 2, 3, 4].map((k) => (
        <span key={k} class={`signal-bar${k <= lit ? ' lit' : ''}`} style={{ height: `${3 + 2.5 * k}px` }} />
      ))}
    </span>
  );
}

export function SlotBadge(props: { radio: RadioView | null }) {
  const { t } = useI18n();
  if (!props.radio) return null;
  const b = slotBadge(t, props.radio);
  return (
    <span class={`slot-badge tone-${b.tone} mono`} title={b.tooltip} data-tone={b.tone}>
      {b.text}
    </span>
  );
}

export function TrackerCard(props: { tracker: TrackerView; onClick: () => void }) {
  const { t } = useI18n();
  const store = useServer();
  const { shell } = useShell();
  const tr = props.tracker;
  const moving = store.moving.value.has(tr.id);
  const status = cardStatus(t, tr, store.state.value?.source.pairing ?? false);
  const sensor = cardSensorLine(t, tr);
  const frame = moving ? 'moving' : tr.active ? 'active' : 'off';
  return (
    <button type="button" class={`tracker-card frame-${frame}`} onClick={props.onClick}>
      <span class="tracker-card-preview">
        <TrackerPreview trackerId={tr.id} active={tr.active} />
        <span class={`tracker-card-id${tr.active ? ' active' : ''}`}>{tr.id + 1}</span>
      </span>
      <span class="tracker-card-text">
        <span class="tracker-card-name">
          <span class="ellipsis">{tr.name}</span>
          {moving && <span class="tone-cyan mono">{t.connect.moving}</span>}
        </span>
        <span class={`tracker-card-status${tr.role === 'generic' ? ' tone-amber' : ' muted'}`}>
          {status.kind === 'fault' && (
            <span class="tone-pink" title={status.hint}>
              <Icon name="alert" size={12} /> {status.label}
            </span>
          )}
          {status.kind === 'unassigned' && (
            <>
              <Icon name="alert" size={12} /> {t.common.unassigned}
            </>
          )}
          {status.kind === 'role' && (
            <>
              {status.text}
              {status.calibrated && <Icon name="check" size={12} class="tone-green" />}
              {status.reference && (
                <span class="tone-cyan mono" title={status.referenceHint}>
                  {' '}
                  {status.reference}
                </span>
              )}
            </>
          )}
          {(status.kind === 'pairing' || status.kind === 'noSignal') && (
            <>
              <StatusLight tone="warn" /> {status.kind === 'pairing' ? t.pairing.trackerPaused : t.common.noSignal}
            </>
          )}
        </span>
        {status.kind === 'fault' && <span class="tracker-card-hint clamp-2">{status.hint}</span>}
        {sensor && (
          <span class="tone-green tracker-card-sensor" title={t.tracker.sensorCalibrationHint}>
            {sensor}
          </span>
        )}
        <span class="tracker-card-meta">
          <BatteryIndicator level={tr.battery} charging={tr.charging} />
          <SignalIndicator rssi={tr.rssi} />
          {shell.advanced.value && <SlotBadge radio={tr.radio} />}
          {shell.advanced.value && tr.active && <span class="mono muted">{`${Math.round(tr.rate)} ${t.common.hz}`}</span>}
        </span>
      </span>
      <Icon name="chevron" size={16} />
    </button>
  );
}

/** The mounting angle: presets (full form), the slider and the last reading (full form). */
export function MountingControl(props: { tracker: TrackerView; compact?: boolean }) {
  const { t } = useI18n();
  const store = useServer();
  const tr = props.tracker;
  const [local, setLocal] = useState<LocalAngle | null>(null);
  const shown = shownAngle(tr.mounting_angle, local);
  const set = (v: number) => setLocal({ value: v, base: Math.round(tr.mounting_angle) });
  const send = (v: number) => store.send({ type: 'set_mounting_angle', tracker_id: tr.id, degrees: Math.round(v) });
  return (
    <div class={`mounting${props.compact ? ' compact' : ''}`}>
      {!props.compact && (
        <div class="mounting-presets" role="group" aria-label={t.tracker.facing}>
          {MOUNTING_PRESETS.map(([key, deg]) => (
            <Button
              key={key}
              size="sm"
              variant={shown === deg ? 'cyan' : 'secondary'}
              aria-pressed={shown === deg}
              onClick={() => {
                set(deg);
                send(deg);
              }}
            >
              {t.mountings[key]}
            </Button>
          ))}
        </div>
      )}
      <div class="mounting-slider">
        <Slider
          label={`${t.tracker.facing} (${t.common.tracker(tr.id + 1)})`}
          min={-180}
          max={180}
          step={1}
          value={shown}
          onInput={set}
          onCommit={send}
          commitOnLeave
        />
        <span class="mono">{`${shown}°`}</span>
      </div>
      {!props.compact && tr.mounting_read && (
        <div class="field-hint">{t.mountings.read(Math.round(tr.mounting_read.correction), Math.round(tr.mounting_read.tilt))}</div>
      )}
    </div>
  );
}

export function RoleSelect(props: { tracker: TrackerView; id?: string }) {
  const { t } = useI18n();
  const store = useServer();
  const groups = [
    ['torso', 0, 6],
    ['leftLeg', 6, 9],
    ['rightLeg', 9, 12],
    ['leftArm', 12, 16],
    ['rightArm', 16, 20],
  ] as const;
  return (
    <select
      id={props.id}
      class="input"
      value={props.tracker.role}
      onChange={(e) => store.send({ type: 'set_role', tracker_id: props.tracker.id, role: e.currentTarget.value as TrackerRole })}
    >
      <option value="generic">{t.common.unassigned}</option>
      {groups.map(([g, from, to]) => (
        <optgroup key={g} label={t.groups[g]}>
          {ALL_ROLES.slice(from, to).map((r) => (
            <option key={r} value={r}>
              {roleOptionText(t, r)}
            </option>
          ))}
        </optgroup>
      ))}
    </select>
  );
}

export function TrackerDetails(props: { tracker: TrackerView; onClose: () => void }) {
  const { t } = useI18n();
  const store = useServer();
  const { shell } = useShell();
  const tr = props.tracker;
  const advanced = shell.advanced.value;
  const [name, setName] = useState(tr.name);
  const [confirm, setConfirm] = useState(false);
  const latest = useRef(tr);
  latest.current = tr;
  const saveName = () => {
    if (name !== latest.current.name) store.send({ type: 'set_name', tracker_id: tr.id, name });
  };
  const state = store.state.value;
  const remove = removal(state?.firmware ?? null, tr, store.trackers.value);
  const rows = advanced ? technicalRows(t, tr) : [];
  const cal = tr.sensor_calibration;
  const forget = () => {
    store.send({ type: 'forget_tracker', tracker_id: tr.id });
    props.onClose();
  };
  // Over the whole page: the screen's own layer sits below the shared body view card.
  return createPortal(
    <Modal title={t.common.tracker(tr.id + 1)} onClose={props.onClose} class="tracker-details">
      <label class="field">
        <span class="label">{t.tracker.name}</span>
        <input
          class="input"
          value={name}
          onInput={(e) => setName(e.currentTarget.value)}
          onBlur={saveName}
          onKeyDown={(e) => e.key === 'Enter' && e.currentTarget.blur()}
        />
      </label>
      <label class="field">
        <span class="label">{t.tracker.bodyPart}</span>
        <RoleSelect tracker={tr} />
      </label>
      {advanced && (
        <div class="field">
          <span class="label">
            {t.tracker.facing}
            {tr.mounting_calibrated && <span class="tone-green">{` · ${t.tracker.autoDetected}`}</span>}
          </span>
          <MountingControl tracker={tr} />
          <span class="field-hint">{t.tracker.facingHint}</span>
        </div>
      )}
      {tr.active && tr.faults.length > 0 && (
        <div class="box box-pink" role="alert">
          <div class="label">{t.tracker.faultsTitle}</div>
          {tr.faults.map((f) => (
            <p key={f}>
              <strong>{`${t.tracker.faults[f].label}.`}</strong> {t.tracker.faults[f].hint}
            </p>
          ))}
        </div>
      )}
      {cal && (
        <div class="box box-green">
          <div>
            <Icon name="check" size={14} /> {t.tracker.sensorCalibrated}
          </div>
          <div class="muted">{`${t.tracker.ago(cal.seconds_ago)} · ${t.tracker.calibrationKinds[cal.kind] ?? t.tracker.calibrationKinds.unknown}`}</div>
          <div class="field-hint">{t.tracker.sensorCalibrationHint}</div>
        </div>
      )}
      {rows.length > 0 && (
        <dl class="tech-rows">
          {rows.map(([k, v]) => (
            <div key={k}>
              <dt>{k}</dt>
              <dd class="mono">{v}</dd>
            </div>
          ))}
        </dl>
      )}
      {remove.address !== null && !confirm && (
        <Button variant="danger" size="sm" icon="trash" class="self-start" title={t.pairing.removeHint} disabled={remove.busy} onClick={() => setConfirm(true)}>
          {t.pairing.remove}
        </Button>
      )}
      {remove.address !== null && confirm && (
        <div class="box box-pink">
          <p>{t.pairing.removeConfirm}</p>
          <div class="row">
            <Button size="sm" onClick={() => setConfirm(false)}>
              {t.common.cancel}
            </Button>
            <Button
              size="sm"
              variant="danger"
              icon="trash"
              onClick={() => {
                store.send({ type: 'pair_forget', address: remove.address! });
                forget();
              }}
            >
              {t.pairing.removeYes}
            </Button>
          </div>
        </div>
      )}
      {remove.address === null && remove.stored && <p class="field-hint">{t.pairing.removeOld}</p>}
      <div class="modal-foot">
        <Button variant="danger" icon="trash" onClick={forget}>
          {t.tracker.forget}
        </Button>
        <Button
          variant="cyan"
          onClick={() => {
            saveName();
            props.onClose();
          }}
        >
          {t.common.done}
        </Button>
      </div>
    </Modal>,
    document.body,
  );
}
