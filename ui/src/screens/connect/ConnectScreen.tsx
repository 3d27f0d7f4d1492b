// The "connect" step: is a receiver there, how many trackers transmit, one card per tracker, and
// where a pairing starts. The pairing itself runs in the server; its dialogs are the firmware
// prompts' to show.
import { Fragment } from 'preact';
import { useState } from 'preact/hooks';
import { Button } from '../../components/Button';
import { Icon } from '../../components/Icon';
import { StatusLight } from '../../components/controls';
import { StepHeader } from '../../components/StepHeader';
import { useI18n } from '../../i18n/I18nProvider';
import type { ScreenProps } from '../../shell/places';
import { useServer } from '../../store/ServerProvider';
import { TrackerPreview, TrackerPreviewLayer } from '../../view3d/TrackerPreviews';
import { TrackerCard, TrackerDetails } from '../tracker/TrackerParts';
import {
  UDEV_COMMAND,
  activeCount,
  needsPermissionHelp,
  offlineCount,
  pairButton,
  pairingBannerLine,
  pairingReceivers,
  savedButMissing,
  sentReceiver,
  unpairedTrackers,
} from './connect';
import { ReceiverChoice } from './PairingDialogs';
import './connect.css';

/** A muted line of parts joined by " · ": it wraps only between parts, so "1 without signal" stays whole. */
function Parts(props: { parts: string[] }) {
  const last = props.parts.length - 1;
  return (
    <div class="muted line-parts">
      {props.parts.map((part, i) => (
        <Fragment key={i}>
          <span>{i < last ? `${part} ·` : part}</span>
          {i < last && ' '}
        </Fragment>
      ))}
    </div>
  );
}

export function ConnectScreen(props: ScreenProps) {
  const { t } = useI18n();
  const store = useServer();
  const state = store.state.value;
  const trackers = store.trackers.value;
  const [chosen, setChosen] = useState<string | null>(null);
  const [openId, setOpenId] = useState<number | null>(null);

  const source = state?.source;
  const connected = source?.connected === true;
  const firmware = state?.firmware;
  const receivers = pairingReceivers(firmware);
  const unpaired = unpairedTrackers(firmware);
  const active = activeCount(trackers);
  const offline = offlineCount(trackers);
  const missing = savedButMissing(state, trackers);
  const pair = pairButton(t, unpaired, sentReceiver(receivers, chosen));
  const open = trackers.find((tr) => tr.id === openId);
  const offlinePart = offline > 0 ? [t.connect.offline(offline)] : [];

  const choice = <ReceiverChoice receivers={receivers} chosen={chosen} onChange={setChosen} />;
  const pairControl = (tooltip: boolean) => (
    <Button size="sm" variant="cyan" icon="link" title={tooltip ? pair.hint : undefined} onClick={() => store.send(pair.command)}>
      {pair.label}
    </Button>
  );
  const forget = (
    <Button size="sm" icon="trash" onClick={() => store.send({ type: 'forget_unpaired' })}>
      {t.connect.forgetUnpaired}
    </Button>
  );

  return (
    <TrackerPreviewLayer class="screen-connect">
      <StepHeader
        step="connect"
        title={t.connect.title}
        description={t.connect.description}
        actions={
          <Button variant="primary" size="lg" trailingIcon="arrow" disabled={active === 0} onClick={props.onNext}>
            {t.connect.next}
          </Button>
        }
      />

      {connected && source?.pairing && (
        <div class="pairing-banner" role="status">
          <Icon name="broadcast" class="pulse" />
          <div>
            <div>{pairingBannerLine(t, source.pairing_left)}</div>
            <div class="small muted">{t.pairing.receiverPairingHint}</div>
          </div>
        </div>
      )}

      {connected && active > 0 ? (
        <div class="connect-bar glow-green" data-testid="connect-bar">
          <Icon name="usb" class="tone-green" />
          <div class="connect-bar-text">
            <div class="title tone-green">{t.connect.connected}</div>
            <Parts parts={[source!.name, `${active} ${t.connect.active}`, ...offlinePart]} />
          </div>
          <div class="connect-bar-actions">
            {missing > 0 && forget}
            {choice}
            {receivers.length > 0 && pairControl(true)}
          </div>
        </div>
      ) : (
        <div class="connect-panels">
          <section class={`connect-panel ${connected ? 'panel-green' : 'panel-amber'}`} aria-label={t.connect.receiver}>
            <div class="label">{t.connect.receiver}</div>
            <div class="connect-panel-title">
              <Icon name="usb" class={connected ? 'tone-green' : 'tone-amber'} />
              <span class="title">{connected ? t.connect.connected : t.connect.searching}</span>
            </div>
            <div class="muted">{(connected && source?.name) || t.connect.plugIn}</div>
            {!connected &&
              (needsPermissionHelp(source?.message) ? (
                <div class="permission-help">
                  <p>{t.connect.permission}</p>
                  <pre class="kbd permission-command">{UDEV_COMMAND}</pre>
                </div>
              ) : (
                <ul class="connect-help small muted">
                  {t.connect.help.map((line) => (
                    <li key={line}>{line}</li>
                  ))}
                </ul>
              ))}
            {receivers.length > 0 && (
              <div class="connect-pair-row">
                <span class="small">{unpaired.length > 0 ? t.pairing.connectUnpaired : t.pairing.connectRadioHint}</span>
                {choice}
                {pairControl(false)}
              </div>
            )}
          </section>
          <section class={`connect-panel ${active > 0 ? 'panel-green' : ''}`} aria-label={t.connect.trackers}>
            <div class="label">{t.connect.trackers}</div>
            <div class={`big-digits ${active > 0 ? 'tone-green' : ''}`} data-testid="active-count">
              {active}
            </div>
            <Parts parts={[t.connect.active, ...offlinePart]} />
            <div class="small">{active === 0 ? t.connect.turnOn : t.connect.clickHint}</div>
            {missing > 0 && (
              <div class="connect-missing">
                <span class="small tone-amber">{t.connect.unpaired(missing)}</span>
                {forget}
              </div>
            )}
          </section>
        </div>
      )}

      <div class="label connect-list-label">{t.connect.list}</div>
      {trackers.length === 0 ? (
        <div class="connect-waiting">
          <TrackerPreview class="connect-idle-preview" />
          <div>
            <div class="icon-label">
              <StatusLight tone="active" />
              <span>{t.connect.waiting}</span>
            </div>
            <div class="small muted">{t.connect.waitingHint}</div>
          </div>
        </div>
      ) : (
        <div class="tracker-grid">
          {trackers.map((tr) => (
            <TrackerCard key={tr.id} tracker={tr} onClick={() => setOpenId(tr.id)} />
          ))}
        </div>
      )}
      {open && <TrackerDetails tracker={open} onClose={() => setOpenId(null)} />}
    </TrackerPreviewLayer>
  );
}
