// The "live" step: the resets in one row, the body view, both outputs and the trackers.
import { Button } from '../../components/Button';
import { StepHeader } from '../../components/StepHeader';
import { StatusLight, Switch } from '../../components/controls';
import { useI18n } from '../../i18n/I18nProvider';
import type { ScreenProps } from '../../shell/places';
import { useShell } from '../../shell/ShellContext';
import { settingsCommand } from '../../store/settingsCommand';
import { useServer } from '../../store/ServerProvider';
import type { BodyPoint } from '../../store/types';
import { ViewportSlot } from '../../view3d/ViewportHost';
import { useCountdowns } from '../calibrate/useCountdowns';
import { BatteryIndicator, SignalIndicator } from '../tracker/TrackerParts';
import { VRCHAT_OSC, oscCard, steamvrCard, type OutputCard } from './live';

export function LiveScreen(props: ScreenProps) {
  const { t } = useI18n();
  const store = useServer();
  const { shell } = useShell();
  const { reset } = useCountdowns();
  const state = store.state.value;
  if (!state) return null;
  const outputs = store.outputs.value;
  const send = (c: Parameters<typeof store.send>[0] | null) => c && store.send(c);
  return (
    <div class="screen-live">
      <StepHeader
        step="live"
        title={t.live.title}
        description={t.live.description}
        actions={
          <div class="row">
            <div class="row" role="group" aria-label={t.live.resets}>
              <Button size="sm" icon="person" title={t.resets.full.when} onClick={() => reset('full')}>
                {t.live.fullReset}
              </Button>
              <Button size="sm" icon="ski" title={t.resets.mounting.when} onClick={() => reset('mounting')}>
                {t.live.mountingReset}
              </Button>
              <Button size="sm" icon="person" title={t.resets.foot_mounting.when} onClick={() => reset('foot_mounting')}>
                {t.live.feetReset}
              </Button>
            </div>
            <Button variant="primary" size="lg" icon="compass" title={t.resets.yaw.when} onClick={() => reset('yaw')}>
              {t.live.yawReset}
            </Button>
          </div>
        }
      />
      <div class="screen-columns">
        <div class="body-view-slot">
          <ViewportSlot trackerModels />
        </div>
        <div class="screen-side">
          <OutputCardView
            name={t.settings.steamvr.title}
            card={steamvrCard(t, state)}
            on={state.settings.steamvr.enabled}
            onChange={(enabled) => send(settingsCommand(state, 'set_steamvr', { enabled }))}
            onConfigure={props.onSettings}
          />
          <OutputCardView
            name={VRCHAT_OSC}
            card={oscCard(t, state)}
            on={state.settings.osc.enabled}
            onChange={(enabled) => send(settingsCommand(state, 'set_osc', { enabled }))}
            onConfigure={props.onSettings}
          />
          {shell.advanced.value && (
            <div class="box" data-testid="publishing">
              <div class="label">{t.live.publishing(outputs.length)}</div>
              {outputs.length === 0 ? (
                <div class="muted">{t.live.none}</div>
              ) : (
                <div class="row wrap">
                  {outputs.map((p) => (
                    <span key={p} class="chip tone-green">
                      {t.points[p as BodyPoint] ?? p}
                    </span>
                  ))}
                </div>
              )}
            </div>
          )}
          <div class="box">
            <div class="label">{t.live.trackers}</div>
            <ul class="live-trackers">
              {store.trackers.value.map((tr) => (
                <li key={tr.id} class="row">
                  <StatusLight tone={tr.active ? 'ok' : 'warn'} />
                  <span class="mono tone-purple">{tr.id + 1}</span>
                  <span class="ellipsis">
                    {t.roles[tr.role]}
                    {!tr.active && <span class="tone-amber">{` · ${t.common.noSignal}`}</span>}
                  </span>
                  <SignalIndicator rssi={tr.rssi} />
                  <BatteryIndicator level={tr.battery} charging={tr.charging} />
                </li>
              ))}
            </ul>
          </div>
        </div>
      </div>
    </div>
  );
}

function OutputCardView(props: { name: string; card: OutputCard; on: boolean; onChange: (on: boolean) => void; onConfigure: () => void }) {
  const { t } = useI18n();
  return (
    <div class={`output-card tone-frame-${props.card.tone}`} data-tone={props.card.tone}>
      <div class="row">
        <StatusLight tone={props.card.tone} />
        <h2 class="card-title">{props.name}</h2>
        <Switch on={props.on} label={props.name} onChange={props.onChange} />
      </div>
      <div class="output-status">{props.card.status}</div>
      <div class="ellipsis muted small" title={props.card.detail}>
        {props.card.detail}
      </div>
      <button type="button" class="link-btn" onClick={props.onConfigure}>
        {t.common.configure}
      </button>
    </div>
  );
}
