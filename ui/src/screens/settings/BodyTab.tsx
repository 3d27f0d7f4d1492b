// The drawer's "Your body" tab: height, proportions, body fit, the automatic measurements with the
// headset and controllers, and the foot options.
import { Fragment } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { Button } from '../../components/Button';
import { Slider } from '../../components/Slider';
import { AlertLine, Section, SwitchRow } from '../../components/controls';
import { useI18n } from '../../i18n/I18nProvider';
import { useShell } from '../../shell/ShellContext';
import { settingsCommand } from '../../store/settingsCommand';
import { useServer } from '../../store/ServerProvider';
import type { BodyProportions, FeetSettings, MarkKind, StateMessage } from '../../store/types';
import { useCountdowns } from '../calibrate/useCountdowns';
import { markWhen, measureView, type MeasureRow } from './settings';

const SEGMENTS = [
  'head',
  'upper_spine',
  'lower_spine',
  'pelvis',
  'hip_width',
  'upper_leg',
  'lower_leg',
  'foot',
  'ankle',
  'shoulder_width',
  'upper_arm',
  'lower_arm',
] as const;

export function BodyTab() {
  const store = useServer();
  const { shell } = useShell();
  const state = store.state.value;
  if (!state) return null;
  const advanced = shell.advanced.value;
  return (
    <>
      <HeightCard state={state} />
      {advanced && <BodyFitCard state={state} />}
      {advanced && <MeasureCard state={state} />}
      {advanced && <FeetCard state={state} />}
    </>
  );
}

function HeightCard(props: { state: StateMessage }) {
  const { t } = useI18n();
  const store = useServer();
  const { shell } = useShell();
  const body = props.state.settings.body;
  const b = t.settings.body;
  // Local edits start again from the settings whenever any member of the body record changes.
  const key = JSON.stringify(body);
  const [height, setHeight] = useState(body.height);
  const [edited, setEdited] = useState<BodyProportions>(body);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    setHeight(body.height);
    setEdited(body);
  }, [key]);
  return (
    <Section icon="ruler" title={b.height}>
      <div class="height-value">
        <span class="big-digits">{Math.round(height * 100)}</span> <span>{b.cm}</span>
      </div>
      <Slider label={b.heightAria} min={1.3} max={2.1} step={0.01} value={body.height} onInput={setHeight} onCommit={(h) => store.send({ type: 'set_height', height: h })} />
      <p class="field-hint">{b.hint}</p>
      {shell.advanced.value && (
        <button type="button" class="link-btn" aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? b.hideDetail : b.showDetail}
        </button>
      )}
      {shell.advanced.value && open && (
        <>
          <div class="proportions">
            {SEGMENTS.map((s) => (
              <label key={s} class="field">
                <span class="label">{`${b.parts[s]} (cm)`}</span>
                <input
                  class="input"
                  type="number"
                  min={1}
                  max={120}
                  value={Math.round(edited[s] * 100)}
                  onInput={(e) => {
                    const v = e.currentTarget.value.trim() === '' ? 0 : Number(e.currentTarget.value);
                    setEdited({ ...edited, [s]: (Number.isFinite(v) ? v : 0) / 100 });
                  }}
                />
              </label>
            ))}
          </div>
          <Button variant="primary" size="sm" onClick={() => store.send({ type: 'set_body', body: { ...edited, height: body.height } })}>
            {b.saveProportions}
          </Button>
        </>
      )}
    </Section>
  );
}

function BodyFitCard(props: { state: StateMessage }) {
  const { t } = useI18n();
  const store = useServer();
  const fit = props.state.settings.body_fit;
  const f = t.settings.bodyFit;
  return (
    <Section icon="ski" title={f.title}>
      <SwitchRow title={f.toggle} hint={f.hint} on={fit.enabled} onChange={(enabled) => store.send({ type: 'set_body_fit', enabled })} />
      {fit.last && (
        <div class="row">
          <span class="tone-cyan">{f.applied(fit.last.samples, (fit.last.rms * 100).toFixed(1))}</span>
          <Button size="sm" onClick={() => store.send({ type: 'undo_body_fit' })}>
            {f.undo}
          </Button>
        </div>
      )}
    </Section>
  );
}

function MeasureCard(props: { state: StateMessage }) {
  const { t } = useI18n();
  const store = useServer();
  const { countdown } = useCountdowns();
  const devices = store.devices.value;
  const v = measureView(props.state, devices);
  const a = t.settings.auto;
  const texts = (row: MeasureRow): { title: string; when: string; instruction: string } => {
    if (row.id === 'floor') return a.floorStep;
    if (row.id === 'height') return a.heightStep;
    if (row.id === 'arms') return a.armsStep;
    const mark = row.id as MarkKind;
    return { title: a.marks[mark].title, instruction: a.marks[mark].instruction, when: markWhen(t, devices, mark) };
  };
  return (
    <Section icon="vr" title={a.title}>
      {v.needsSteamvr && <AlertLine tone="warn">{a.needsSteamvr}</AlertLine>}
      <div class="tiles">
        <div class="tile">
          <div class="label">{a.hmd}</div>
          {v.headset !== null ? (
            <div class="tone-cyan mono">
              {v.headset} <span>m</span>
            </div>
          ) : (
            <div class="faint mono">
              — <span>{a.noHmd}</span>
            </div>
          )}
        </div>
        <div class="tile">
          <div class="label">{a.floor}</div>
          <div class={`mono${v.floor.off ? ' tone-amber' : ''}`} data-testid="floor-tile">
            {v.floor.text} <span>cm</span>
          </div>
        </div>
        <div class="tile">
          <div class="label">{a.controllers}</div>
          <div class={`mono${v.controllers === 0 ? ' faint' : ''}`}>
            {v.controllers}
            {v.lowest !== null && <span>{` ${a.lowest} ${v.lowest} cm`}</span>}
          </div>
        </div>
      </div>
      {v.floor.off && <AlertLine tone="warn">{a.floorOff}</AlertLine>}
      {v.rows.map((row) => {
        const text = texts(row);
        return (
          <Fragment key={row.id}>
            {row.id === 'knee' && (
              <div>
                <div class="label">{a.marks.title}</div>
                <div class="field-hint">{a.marks.intro}</div>
              </div>
            )}
            <div class={`measure-row${row.disabled ? ' dim' : ''}`}>
              <span class="mono">{row.number}</span>
              <div>
                <div>{text.title}</div>
                <div class="tone-amber small">{text.when}</div>
                <div class="field-hint">{text.instruction}</div>
              </div>
              <Button
                size="sm"
                variant="cyan"
                icon="play"
                aria-label={`${a.measure}: ${text.title}`}
                disabled={row.disabled || row.busy}
                onClick={() =>
                  countdown({
                    title: text.title.toUpperCase(),
                    illustration: row.illustration,
                    instruction: text.instruction,
                    seconds: 3,
                    onDone: () => store.send(row.command),
                  })
                }
              >
                {row.busy ? a.measuring : a.measure}
              </Button>
            </div>
          </Fragment>
        );
      })}
      <p class="faint small">{a.hint}</p>
    </Section>
  );
}

function FeetCard(props: { state: StateMessage }) {
  const { t } = useI18n();
  const store = useServer();
  const feet = props.state.settings.feet;
  const f = t.settings.feet;
  const set = (changes: Partial<FeetSettings>) => {
    const c = settingsCommand(props.state, 'set_feet', changes);
    if (c) store.send(c);
  };
  return (
    <Section icon="person" title={f.title}>
      <SwitchRow title={f.plant} hint={f.plantHint} on={feet.plant} onChange={(plant) => set({ plant })} />
      <SwitchRow title={f.floorClip} hint={f.floorClipHint} on={feet.floor_clip} onChange={(floor_clip) => set({ floor_clip })} />
      <SwitchRow title={f.onFoot} hint={f.onFootHint} on={feet.on_foot} onChange={(on_foot) => set({ on_foot })} />
    </Section>
  );
}
