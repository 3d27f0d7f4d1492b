// The drawer's "Games" tab: the SteamVR output with the driver's registration and connection, and
// the VRChat OSC output with its address editor.
import { useEffect, useState } from 'preact/hooks';
import { Button } from '../../components/Button';
import { Slider } from '../../components/Slider';
import { AlertLine, Section, Switch, SwitchRow } from '../../components/controls';
import { useI18n } from '../../i18n/I18nProvider';
import { useShell } from '../../shell/ShellContext';
import { settingsCommand } from '../../store/settingsCommand';
import { useServer } from '../../store/ServerProvider';
import type { StateMessage } from '../../store/types';
import { VRCHAT_OSC } from '../live/live';
import { oscEdit, registrationLine, smoothingText } from './settings';

export function GamesTab() {
  const store = useServer();
  const state = store.state.value;
  if (!state) return null;
  return (
    <>
      <SteamVrCard state={state} />
      <OscCard state={state} />
    </>
  );
}

function SteamVrCard(props: { state: StateMessage }) {
  const { t } = useI18n();
  const store = useServer();
  const { shell } = useShell();
  const { state } = props;
  const vr = state.settings.steamvr;
  const set = (changes: Partial<typeof vr>) => {
    const c = settingsCommand(state, 'set_steamvr', changes);
    if (c) store.send(c);
  };
  const [smoothing, setSmoothing] = useState(vr.extra_smoothing_ms);
  useEffect(() => setSmoothing(vr.extra_smoothing_ms), [vr.extra_smoothing_ms]);
  const line = registrationLine(t, state);
  const s = t.settings.steamvr;
  return (
    <Section icon="vr" title={s.title} action={<Switch on={vr.enabled} label={s.title} onChange={(enabled) => set({ enabled })} />}>
      {line && <AlertLine tone={line.tone}>{line.text}</AlertLine>}
      {vr.enabled &&
        (state.links.steamvr_connected ? (
          <AlertLine tone="ok">{state.links.hmd ? s.connectedHmd : s.connectedNoHmd}</AlertLine>
        ) : (
          <AlertLine tone="warn">
            {s.noDriverBefore}
            <strong>korvane</strong>
            {s.noDriverAfter}
          </AlertLine>
        ))}
      {shell.advanced.value && (
        <>
          <SwitchRow title={s.fluid} hint={s.fluidHint} on={vr.fluid} onChange={(fluid) => set({ fluid })} />
          <label class="field">
            <span class="label">
              {s.smoothing} <span class="mono">{smoothingText(t, smoothing)}</span>
            </span>
            <Slider
              label={s.smoothing}
              min={0}
              max={60}
              step={5}
              value={vr.extra_smoothing_ms}
              onInput={setSmoothing}
              onCommit={(ms) => ms !== vr.extra_smoothing_ms && set({ extra_smoothing_ms: ms })}
            />
            <span class="field-hint">{s.smoothingHint}</span>
          </label>
          <SwitchRow title={s.onBody} hint={s.onBodyHint} on={vr.on_body} onChange={(on_body) => set({ on_body })} />
        </>
      )}
      <p class="field-hint">
        {s.helpBefore}
        <strong>{s.helpBold}</strong>
        {s.helpAfter}
      </p>
    </Section>
  );
}

function OscCard(props: { state: StateMessage }) {
  const { t } = useI18n();
  const store = useServer();
  const { shell } = useShell();
  const { state } = props;
  const osc = state.settings.osc;
  const o = t.settings.osc;
  const set = (changes: Partial<typeof osc>) => {
    const c = settingsCommand(state, 'set_osc', changes);
    if (c) store.send(c);
  };
  const [address, setAddress] = useState(osc.address);
  const [port, setPort] = useState(String(osc.port));
  const discard = () => {
    setAddress(osc.address);
    setPort(String(osc.port));
  };
  useEffect(discard, [osc.address, osc.port]);
  const changed = address !== osc.address || port !== String(osc.port);
  return (
    <Section icon="broadcast" title={o.title} action={<Switch on={osc.enabled} label={VRCHAT_OSC} onChange={(enabled) => set({ enabled })} />}>
      {state.osc_error && <AlertLine tone="warn">{state.osc_error}</AlertLine>}
      {shell.advanced.value && (
        <>
          <label class="field">
            <span class="label">{o.address}</span>
            <input class="input" value={address} onInput={(e) => setAddress(e.currentTarget.value)} />
            <span class="field-hint">{o.addressHint}</span>
          </label>
          <label class="field">
            <span class="label">{o.port}</span>
            <input class="input" type="number" min={1} max={65535} value={port} onInput={(e) => setPort(e.currentTarget.value)} />
          </label>
          {changed && (
            <div class="row">
              <Button size="sm" onClick={discard}>
                {t.common.discard}
              </Button>
              <Button size="sm" variant="primary" onClick={() => set(oscEdit(address, port))}>
                {t.common.save}
              </Button>
            </div>
          )}
          <SwitchRow title={o.alignHead} hint={o.alignHeadHint} on={osc.send_head} onChange={(send_head) => set({ send_head })} />
        </>
      )}
      <p class="field-hint">
        {o.helpBefore}
        <kbd>{o.helpPath}</kbd>
        {o.helpAfter}
      </p>
    </Section>
  );
}
