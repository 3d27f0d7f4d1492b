// The "calibrate" step: the four resets with their countdowns, and in advanced mode the options
// of the calibration (taps, drift, latency, joint limits, filtering) and the manual orientation.
import { useEffect, useState } from 'preact/hooks';
import { Button } from '../../components/Button';
import { Icon } from '../../components/Icon';
import { Slider } from '../../components/Slider';
import { StepHeader } from '../../components/StepHeader';
import { AlertLine, SwitchRow } from '../../components/controls';
import { useI18n } from '../../i18n/I18nProvider';
import type { ScreenProps } from '../../shell/places';
import { useShell } from '../../shell/ShellContext';
import { settingsCommand } from '../../store/settingsCommand';
import { useServer } from '../../store/ServerProvider';
import type { StateMessage, TrackerView } from '../../store/types';
import { ViewportSlot } from '../../view3d/ViewportHost';
import { MountingControl } from '../tracker/TrackerParts';
import {
  DRIFT_PERIOD_MS,
  GRAPH_H,
  GRAPH_W,
  RESET_ICONS,
  amountText,
  calibrateView,
  driftGraph,
  nextDriftHistory,
  signedDegrees,
  tapStrengthText,
  tapWindowText,
  type ResetRow,
} from './calibrate';
import { useCountdowns } from './useCountdowns';

export function CalibrateScreen(props: ScreenProps) {
  const { t } = useI18n();
  const store = useServer();
  const { shell } = useShell();
  const { reset } = useCountdowns();
  const state = store.state.value;
  const view = calibrateView(t, store.trackers.value);
  const advanced = shell.advanced.value;
  return (
    <div class="screen-calibrate">
      <StepHeader
        step="calibrate"
        title={t.calibrate.title}
        description={t.calibrate.description}
        actions={
          <Button variant="primary" size="lg" trailingIcon="arrow" disabled={!view.fullDone} onClick={props.onNext}>
            {t.calibrate.next}
          </Button>
        }
      />
      <div class="screen-columns">
        <div class="body-view-slot">
          <ViewportSlot trackerModels />
        </div>
        <div class="screen-side">
          {view.nothingAssigned && <AlertLine tone="warn">{t.calibrate.assignFirst}</AlertLine>}
          {!view.nothingAssigned && view.highlighted === null && <AlertLine tone="ok">{t.calibrate.allDone}</AlertLine>}
          <div class="reset-rows" role="list">
            {view.rows.map((row) => (
              <ResetRowCard key={row.kind} row={row} highlighted={view.highlighted === row.kind} onStart={() => reset(row.kind)} />
            ))}
          </div>
          {state && <Options state={state} assigned={view.assigned} headPresent={view.headPresent} />}
          {advanced && (
            <div class="box">
              <div class="label">{t.calibrate.manualMounting}</div>
              {view.assigned.map((tr) => (
                <div key={tr.id} class="row manual-row">
                  <span class="mono tone-purple">{`#${tr.id + 1}`}</span>
                  <span class="ellipsis">{t.roles[tr.role]}</span>
                  <MountingControl tracker={tr} compact />
                </div>
              ))}
              <Button variant="danger" size="sm" class="self-start" onClick={() => store.send({ type: 'clear_calibration' })}>
                {t.calibrate.clearCalibration}
              </Button>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

function ResetRowCard(props: { row: ResetRow; highlighted: boolean; onStart: () => void }) {
  const { t } = useI18n();
  const { row } = props;
  const text = t.resets[row.kind];
  const frame = props.highlighted ? 'highlighted' : row.done ? 'done' : 'idle';
  return (
    <div class={`reset-row frame-${frame}`} title={text.instruction} role="listitem" data-kind={row.kind} data-done={row.done}>
      <span class={props.highlighted ? 'tone-cyan' : ''}>
        <Icon name={RESET_ICONS[row.kind]} />
      </span>
      <div class="reset-row-text">
        <div class="reset-row-title">
          {text.title}
          {row.done && <Icon name="check" size={14} class="tone-green" />}
        </div>
        <div class="muted small">
          {text.when} · <span class="mono reset-status">{row.status}</span>
        </div>
      </div>
      <Button size="sm" variant={props.highlighted ? 'primary' : 'cyan'} disabled={row.disabled} onClick={props.onStart} aria-label={`${row.kind === 'yaw' ? t.live.yawReset : t.common.start}: ${text.title}`}>
        {row.kind === 'yaw' ? t.live.yawReset : t.common.start}
      </Button>
    </div>
  );
}


function Options(props: { state: StateMessage; assigned: TrackerView[]; headPresent: boolean }) {
  const { t } = useI18n();
  const store = useServer();
  const { shell } = useShell();
  const { settings, links } = props.state;
  const advanced = shell.advanced.value;
  const send = (c: Parameters<typeof store.send>[0] | null) => c && store.send(c);
  return (
    <div class="box options">
      <SwitchRow
        title={t.calibrate.tapReset}
        hint={t.calibrate.tapResetHint}
        on={settings.tap.enabled}
        onChange={(enabled) => send(settingsCommand(props.state, 'set_tap', { enabled }))}
      />
      {advanced && settings.tap.enabled && <TapSliders state={props.state} />}
      {advanced && (
        <SwitchRow
          title={t.calibrate.drift}
          hint={t.calibrate.driftHint}
          on={settings.drift.enabled}
          onChange={(enabled) => send(settingsCommand(props.state, 'set_drift', { enabled }))}
        />
      )}
      {advanced && settings.drift.enabled && props.assigned.length > 0 && <DriftHistory />}
      {advanced && props.headPresent && (
        <SwitchRow
          title={t.calibrate.latency}
          hint={t.calibrate.latencyHint}
          on={settings.latency.compensate}
          onChange={(compensate) => store.send({ type: 'set_latency', latency: { compensate } })}
        >
          <div class="mono small">{links.latency_ms === null ? t.calibrate.latencyWaiting : t.calibrate.latencyMeasured(links.latency_ms)}</div>
        </SwitchRow>
      )}
      {advanced && (
        <SwitchRow
          title={t.calibrate.jointLimits}
          hint={t.calibrate.jointLimitsHint}
          on={settings.joint_limits}
          onChange={(enabled) => store.send({ type: 'set_joint_limits', enabled })}
        />
      )}
      {advanced && <Filtering state={props.state} />}
    </div>
  );
}

function TapSliders(props: { state: StateMessage }) {
  const { t } = useI18n();
  const store = useServer();
  // Starts from the settings when the panel opens, then keeps the user's values.
  const [values, setValues] = useState(() => ({ threshold: props.state.settings.tap.threshold, window_ms: props.state.settings.tap.window_ms }));
  const commit = (changes: Partial<typeof values>) => {
    const next = { ...values, ...changes };
    setValues(next);
    const c = settingsCommand(store.state.peek(), 'set_tap', next);
    if (c) store.send(c);
  };
  return (
    <div class="tap-sliders">
      <label class="field">
        <span class="label">
          {t.calibrate.tapThreshold} <span class="mono">{tapStrengthText(values.threshold)}</span>
        </span>
        <Slider
          label={t.calibrate.tapThreshold}
          min={3}
          max={30}
          step={1}
          value={values.threshold}
          onInput={(threshold) => setValues((v) => ({ ...v, threshold }))}
          onCommit={(threshold) => commit({ threshold })}
        />
      </label>
      <label class="field">
        <span class="label">
          {t.calibrate.tapWindow} <span class="mono">{tapWindowText(values.window_ms)}</span>
        </span>
        <Slider
          label={t.calibrate.tapWindow}
          min={600}
          max={3000}
          step={100}
          value={values.window_ms}
          onInput={(window_ms) => setValues((v) => ({ ...v, window_ms }))}
          onCommit={(window_ms) => commit({ window_ms })}
        />
      </label>
      <div class="field-hint">{t.calibrate.tapSlidersHint}</div>
    </div>
  );
}

function DriftHistory() {
  const { t } = useI18n();
  const store = useServer();
  const [history, setHistory] = useState<Map<number, number[]>>(() => new Map());
  useEffect(() => {
    const id = setInterval(() => setHistory((old) => nextDriftHistory(old, store.trackers.peek())), DRIFT_PERIOD_MS);
    return () => clearInterval(id);
  }, [store]);
  const assigned = store.trackers.value.filter((tr) => tr.active && tr.role !== 'generic');
  return (
    <div class="drift-history">
      <div class="label">{t.calibrate.driftHistory}</div>
      {assigned.map((tr) => {
        const { points } = driftGraph(history.get(tr.id) ?? []);
        const name = `${t.roles[tr.role]}: ${tr.drift_correction.toFixed(1)}°`;
        return (
          <div key={tr.id} class="drift-line">
            <span class="ellipsis drift-role">{t.roles[tr.role]}</span>
            <svg width={GRAPH_W} height={GRAPH_H} viewBox={`0 0 ${GRAPH_W} ${GRAPH_H}`} role="img" aria-label={name}>
              <line x1={0} x2={GRAPH_W} y1={GRAPH_H / 2} y2={GRAPH_H / 2} class="drift-mid" stroke-dasharray="3 3" />
              {points.length > 0 && <polyline class="drift-path" fill="none" points={points.map(([x, y]) => `${x},${y}`).join(' ')} />}
            </svg>
            <span class="mono">{signedDegrees(tr.drift_correction)}</span>
            {tr.latency_ms !== null && (
              <span class="mono muted" title={t.calibrate.delayHint}>
                {`${tr.latency_ms} ms`}
              </span>
            )}
            {tr.reference && <span class="mono tone-cyan">{tr.reference === 'headset' ? t.common.refHeadset : t.common.refController}</span>}
          </div>
        );
      })}
      <div class="field-hint">{t.calibrate.driftHistoryHint}</div>
    </div>
  );
}

function Filtering(props: { state: StateMessage }) {
  const { t } = useI18n();
  const store = useServer();
  const { mode, amount } = props.state.settings.filtering;
  const [shown, setShown] = useState(amount);
  useEffect(() => setShown(amount), [mode, amount]);
  const send = (changes: { mode?: 'none' | 'prediction'; amount?: number }) => {
    const c = settingsCommand(props.state, 'set_filtering', changes);
    if (c) store.send(c);
  };
  return (
    <div class="filtering">
      <div>{t.calibrate.filtering}</div>
      <div class="field-hint">{t.calibrate.filteringHint}</div>
      <div class="row" role="group" aria-label={t.calibrate.filtering}>
        {(
          [
            ['none', t.calibrate.filteringNone],
            ['prediction', t.calibrate.filteringPrediction],
          ] as const
        ).map(([m, label]) => (
          <Button key={m} size="sm" variant={mode === m ? 'primary' : 'secondary'} aria-pressed={mode === m} onClick={() => send({ mode: m })}>
            {label}
          </Button>
        ))}
      </div>
      {mode === 'prediction' && (
        <label class="field">
          <span class="label">
            {t.calibrate.filteringAmount} <span class="mono">{amountText(shown)}</span>
          </span>
          <Slider
            label={t.calibrate.filteringAmount}
            min={0}
            max={1}
            step={0.05}
            value={amount}
            onInput={setShown}
            onCommit={(v) => v !== amount && send({ amount: v })}
          />
        </label>
      )}
    </div>
  );
}
