// The General tab's firmware card (what is plugged in over USB, with update and reinstall) and dock
// card (the dock switch, antenna diversity, the cradles and the rescue). Each card keeps at most one
// reinstall confirmation open; sending an update or closing the drawer closes it.
import { useEffect, useState } from 'preact/hooks';
import { Button } from '../components/Button';
import { Section, Switch, SwitchRow } from '../components/controls';
import { useI18n } from '../i18n/I18nProvider';
import { useShell } from '../shell/ShellContext';
import { settingsCommand } from '../store/settingsCommand';
import { useServer } from '../store/ServerProvider';
import type { Command, DeviceView, FirmwareView } from '../store/types';
import { dockDevices, isBusy, pendingDockUpdates, place, reinstallAllDevices, shownVersion, statusText, usbDevices } from './rules';

/** The one open confirmation of a card, closed whenever the drawer closes. */
function useConfirmation(): [string | null, (id: string | null) => void] {
  const { shell } = useShell();
  const [open, setOpen] = useState<string | null>(null);
  const drawerOpen = shell.drawer.value !== null;
  useEffect(() => {
    if (!drawerOpen) setOpen(null);
  }, [drawerOpen]);
  return [open, setOpen];
}

function DeviceStatusLine(props: { fw: FirmwareView; device: DeviceView }) {
  const { t } = useI18n();
  const d = props.device;
  const texts: Record<string, string> = t.settings.firmware.status;
  const status = statusText(props.fw, d);
  const text = status === 'update' ? place(texts.update!, { version: shownVersion(d.latest) }) : texts[status];
  return (
    <div class="mono fw-small">
      {shownVersion(d.version)} · <span class={status === 'update' ? 'fw-cyan' : 'muted'}>{text}</span>
    </div>
  );
}

function Confirmation(props: { warning: string; confirm: string; busy: boolean; onCancel: () => void; onConfirm: () => void }) {
  const { t } = useI18n();
  return (
    <div class="fw-confirm">
      <p class="amber fw-small">{props.warning}</p>
      <div class="fw-confirm-buttons">
        <Button size="sm" onClick={props.onCancel}>
          {t.common.cancel}
        </Button>
        <Button size="sm" variant="primary" disabled={props.busy} onClick={props.onConfirm}>
          {props.confirm}
        </Button>
      </div>
    </div>
  );
}

export function FirmwareCard() {
  const { t } = useI18n();
  const server = useServer();
  const [open, setOpen] = useConfirmation();
  const fw = server.state.value?.firmware ?? null;
  if (!fw || !fw.enabled) return null;
  const s = t.settings.firmware;
  const busy = isBusy(fw);
  const devices = usbDevices(fw);
  const update = (device: DeviceView, reinstall: boolean) => {
    setOpen(null);
    server.send({ type: 'firmware_update', device: device.id, reinstall });
  };
  return (
    <Section icon="usb" title={s.title} class="fw-card">
      <p class="muted">{s.hint}</p>
      {devices.length === 0 && <p class="muted">{s.none}</p>}
      {devices.map((d) => {
        const warning = [
          place(s.warning, { version: shownVersion(d.latest) }),
          d.kind === 'receiver' ? t.firmware.receiverWarning : null,
          d.experimental ? s.experimental : null,
        ]
          .filter((x) => x !== null)
          .join(' ');
        return (
          <div class="fw-row" key={d.id} data-device={d.id}>
            <div class="row">
              <div>
                <div>{d.name || (d.kind === 'tracker' ? s.tracker : s.receiver)}</div>
                <DeviceStatusLine fw={fw} device={d} />
              </div>
              {d.status === 'update' && (
                <Button size="sm" variant="primary" disabled={busy} onClick={() => update(d, false)}>
                  {s.update}
                </Button>
              )}
              {d.status === 'up_to_date' && open !== d.id && (
                <Button size="sm" disabled={busy} onClick={() => setOpen(d.id)}>
                  {s.reinstall}
                </Button>
              )}
            </div>
            {d.status === 'up_to_date' && open === d.id && (
              <Confirmation warning={warning} confirm={s.confirm} busy={busy} onCancel={() => setOpen(null)} onConfirm={() => update(d, true)} />
            )}
          </div>
        );
      })}
    </Section>
  );
}

const ALL = '\u0000all';

export function DockCard() {
  const { t } = useI18n();
  const server = useServer();
  const [open, setOpen] = useConfirmation();
  const state = server.state.value;
  const fw = state?.firmware ?? null;
  if (!state || !fw || !fw.enabled || !fw.dock) return null;
  const s = t.settings.dock;
  const f = t.settings.firmware;
  const dock = fw.dock;
  const busy = isBusy(fw);
  const devices = dockDevices(fw);
  const pending = pendingDockUpdates(fw);
  const again = reinstallAllDevices(fw);
  const setUpdates = (changes: { dock?: boolean; diversity?: boolean }) => {
    const command = settingsCommand(state, 'set_updates', changes);
    if (command) server.send(command);
  };
  const send = (command: Command) => {
    setOpen(null);
    server.send(command);
  };
  const updateDock = (ids: string[], reinstall: boolean) => send({ type: 'firmware_update_dock', devices: ids, reinstall });

  return (
    <Section
      icon="usb"
      title={s.title}
      class="fw-card"
      action={<Switch on={dock.enabled} label={s.title} onChange={(on) => setUpdates({ dock: on })} />}
    >
      <p class="muted">{s.hint}</p>
      {!dock.enabled && (
        <>
          <p class="amber">{s.caution}</p>
          {dock.ports > 0 ? <p class="fw-cyan">{place(s.portsSeen, { ports: dock.ports })}</p> : <p class="muted">{s.noPorts}</p>}
        </>
      )}
      {dock.enabled && (
        <>
          <div class="row">
            <span>{dock.ports > 0 ? place(s.summary, { ports: dock.ports, trackers: devices.length }) : s.noPorts}</span>
            <span class="fw-row-buttons">
              {pending.length > 0 && (
                <Button size="sm" variant="primary" disabled={busy} onClick={() => updateDock(pending.map((d) => d.id), false)}>
                  {place(s.updateAll, { count: pending.length })}
                </Button>
              )}
              {again.length > 0 && open !== ALL && (
                <Button size="sm" disabled={busy} onClick={() => setOpen(ALL)}>
                  {s.reinstallAll}
                </Button>
              )}
            </span>
          </div>
          {again.length > 0 && open === ALL && (
            <Confirmation
              warning={`${place(s.warningAll, { version: shownVersion(again[0]!.latest), count: again.length })} ${s.experimental}`}
              confirm={place(s.confirmAll, { count: again.length })}
              busy={busy}
              onCancel={() => setOpen(null)}
              onConfirm={() => updateDock(again.map((d) => d.id), true)}
            />
          )}
          <SwitchRow
            title={s.diversity}
            hint={s.diversityHint}
            on={state.settings.updates.diversity}
            onChange={(on) => setUpdates({ diversity: on })}
          />
          {dock.ports > 0 && devices.length === 0 && <p class="muted">{s.none}</p>}
          {devices.map((d) => (
            <div class="fw-row" key={d.id} data-device={d.id}>
              <div class="row">
                <div>
                  <div>
                    {place(s.cradle, { port: d.id })} · {d.name || f.tracker}
                  </div>
                  <DeviceStatusLine fw={fw} device={d} />
                </div>
                {d.status === 'update' && (
                  <Button size="sm" variant="primary" disabled={busy} onClick={() => updateDock([d.id], false)}>
                    {f.update}
                  </Button>
                )}
                {d.status === 'up_to_date' && open !== d.id && (
                  <Button size="sm" disabled={busy} onClick={() => setOpen(d.id)}>
                    {f.reinstall}
                  </Button>
                )}
              </div>
              {d.status === 'up_to_date' && open === d.id && (
                <Confirmation
                  warning={`${place(s.warning, { version: shownVersion(d.latest) })} ${s.experimental}`}
                  confirm={f.confirm}
                  busy={busy}
                  onCancel={() => setOpen(null)}
                  onConfirm={() => updateDock([d.id], true)}
                />
              )}
            </div>
          ))}
          {dock.ports > 0 && (
            <div class="fw-rescue">
              <p class="muted">{s.rescueHint}</p>
              <Button size="sm" disabled={busy} onClick={() => send({ type: 'firmware_rescue_dock' })}>
                {s.rescue}
              </Button>
              {dock.rescued === 0 && <p class="amber">{s.rescuedNone}</p>}
            </div>
          )}
        </>
      )}
    </Section>
  );
}
