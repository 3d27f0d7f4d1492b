// The receiver choice and the two pairing dialogs: the offer to pair a tracker plugged in over USB,
// and the dialog that follows a pairing run by the server until the user dismisses its result.
// Which dialog is on screen is the firmware prompts' choice; these only draw and send.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { Button } from '../../components/Button';
import { Icon } from '../../components/Icon';
import { DialogFrame } from '../../firmware/DialogFrame';
import { useI18n } from '../../i18n/I18nProvider';
import { displayAddress } from '../../radio';
import { useServer } from '../../store/ServerProvider';
import type { DeviceView, PairingView } from '../../store/types';
import {
  failureShown,
  isRadioPairing,
  offerDeviceLine,
  pairedLine,
  pairingReceivers,
  pairingWindow,
  receiverLabel,
  retryCommand,
  secondsPercent,
  sentReceiver,
  shownReceiver,
  showsReceiverChoice,
} from './connect';
import './connect.css';

/**
 * The receiver to pair with, shown only with two receivers or more. `chosen` is the user's pick (null
 * until a change); the control shows the first receiver meanwhile. Full form: label and hint around it.
 */
export function ReceiverChoice(props: {
  receivers: readonly DeviceView[];
  chosen: string | null;
  onChange: (id: string) => void;
  full?: boolean;
}) {
  const { t } = useI18n();
  if (!showsReceiverChoice(props.receivers)) return null;
  const select = (
    <select
      class={props.full ? 'receiver-choice' : 'receiver-choice compact'}
      aria-label={props.full ? undefined : t.pairing.receiver}
      value={shownReceiver(props.receivers, props.chosen) ?? ''}
      onChange={(e) => props.onChange(e.currentTarget.value)}
    >
      {props.receivers.map((r) => (
        <option key={r.id} value={r.id}>
          {receiverLabel(t, r)}
        </option>
      ))}
    </select>
  );
  if (!props.full) return select;
  return (
    <label class="field">
      <span class="label">{t.pairing.receiver}</span>
      {select}
      <span class="field-hint">{t.pairing.receiverChoose}</span>
    </label>
  );
}

/** The offer to pair one tracker that is plugged in over USB and not paired; "later" puts it off. */
export function PairingOffer(props: { device: DeviceView; onLater: () => void }) {
  const { t } = useI18n();
  const store = useServer();
  const receivers = pairingReceivers(store.state.value?.firmware);
  const [chosen, setChosen] = useState<string | null>(null);
  const line = offerDeviceLine(props.device);
  const pair = () =>
    store.send({ type: 'pair_start', tracker: props.device.id, receiver: sentReceiver(receivers, chosen) });
  return (
    <PairingFrame
      title={t.pairing.title}
      onClose={props.onLater}
      footer={
        <>
          <Button variant="ghost" class="foot-start" onClick={props.onLater}>
            {t.pairing.notNow}
          </Button>
          <Button variant="primary" size="lg" icon="link" autofocus onClick={pair}>
            {t.pairing.pairNow}
          </Button>
        </>
      }
    >
      <div>
        <p>{t.pairing.offer}</p>
        {line && <p class="mono small muted">{line}</p>}
      </div>
      <p>{t.pairing.offerQuestion}</p>
      <p class="muted">{t.pairing.offerHint}</p>
      <p class="tone-amber">{t.pairing.pauseWarning}</p>
      <ReceiverChoice receivers={receivers} chosen={chosen} onChange={setChosen} full />
    </PairingFrame>
  );
}

/** A pairing the server runs or has finished; its result stays until "pair_dismiss". */
export function PairingDialog(props: { view: PairingView }) {
  const { t } = useI18n();
  const store = useServer();
  const view = props.view;
  const radio = isRadioPairing(view);
  const title = radio ? t.pairing.titleRadio : t.pairing.title;
  const dismiss = () => store.send({ type: 'pair_dismiss' });
  const stop = () => store.send({ type: 'pair_stop' });

  if (view.stage === 'done') {
    const line = radio ? '' : pairedLine(t, view);
    return (
      <PairingFrame
        title={title}
        onClose={dismiss}
        footer={
          <Button variant="primary" size="lg" autofocus onClick={dismiss}>
            {t.common.done}
          </Button>
        }
      >
        <p class="pairing-headline tone-green" role="status">
          <Icon name="check" size={22} />
          {radio ? t.pairing.doneRadio : t.pairing.done}
        </p>
        {radio ? (
          view.added.length > 0 ? (
            <AddedList added={view.added} />
          ) : (
            <p class="muted">{t.pairing.doneRadioNone}</p>
          )
        ) : (
          <>
            <p class="muted">{t.pairing.doneHint}</p>
            {line && <p class="mono">{line}</p>}
          </>
        )}
      </PairingFrame>
    );
  }

  if (view.stage === 'failed') {
    const failure = failureShown(t, view);
    return (
      <PairingFrame
        title={title}
        onClose={dismiss}
        footer={
          <>
            <Button onClick={dismiss}>{t.common.close}</Button>
            {failure.retry && (
              <Button variant="primary" autofocus onClick={() => store.send(retryCommand(view))}>
                {t.pairing.retry}
              </Button>
            )}
          </>
        }
      >
        <p class="pairing-headline tone-amber" role="alert">
          <Icon name="alert" size={22} />
          {t.pairing.failed}
        </p>
        {failure.text && <p>{failure.text}</p>}
        {failure.oldFirmware && <p class="tone-amber">{t.pairing.oldFirmware}</p>}
        {view.detail && <p class="mono small muted break-all">{`${t.firmware.detail}: ${view.detail}`}</p>}
      </PairingFrame>
    );
  }

  const bar = <SecondsBar seconds={view.seconds_left} total={pairingWindow(view)} />;
  if (radio) {
    return (
      <PairingFrame
        title={title}
        onClose={stop}
        footer={
          <Button variant="primary" autofocus onClick={stop}>
            {t.pairing.finish}
          </Button>
        }
      >
        <p class="pairing-headline tone-cyan">
          <Icon name="broadcast" size={22} class="pulse" />
          {t.pairing.listening}
        </p>
        <p class="muted">{t.pairing.listeningHint}</p>
        <p class="muted">{t.pairing.listeningOther}</p>
        <AddedList added={view.added} />
        {bar}
        <p class="tone-amber">{t.pairing.pauseWarning}</p>
      </PairingFrame>
    );
  }
  return (
    <PairingFrame
      title={title}
      onClose={stop}
      footer={<Button onClick={stop}>{t.common.cancel}</Button>}
    >
      <p class="pairing-headline">{t.pairing.waiting}</p>
      <ul class="pairing-steps">
        <li>
          <Icon name="check" class="tone-green" />
          {t.pairing.stepReceiver}
        </li>
        <li>
          <Icon name="broadcast" class="tone-cyan pulse" />
          {t.pairing.stepTracker}
        </li>
      </ul>
      {bar}
      <p class="tone-amber">{t.pairing.keepConnected}</p>
    </PairingFrame>
  );
}

/** Every pairing dialog: the shared frame with the link icon; the close button and Escape run `onClose`. */
function PairingFrame(props: { title: string; onClose: () => void; footer: ComponentChildren; children: ComponentChildren }) {
  return (
    <DialogFrame title={props.title} icon="link" onClose={props.onClose} footer={props.footer} class="pairing-dialog">
      {props.children}
    </DialogFrame>
  );
}

/** The addresses a pairing added, with their count. */
function AddedList(props: { added: readonly string[] }) {
  const { t } = useI18n();
  return (
    <div class="box added-list">
      <div class="row">
        <span class="label">{t.pairing.added}</span>
        <span class="mono" data-testid="added-count">
          {props.added.length}
        </span>
      </div>
      {props.added.length === 0 ? (
        <span class="muted">{t.pairing.none}</span>
      ) : (
        <ul>
          {props.added.map((address) => (
            <li key={address} class="mono">
              <Icon name="check" size={14} class="tone-green" />
              {displayAddress(address)}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

/** The time left in the receiver's window, as a bar over `total` seconds and "{s} s left". */
function SecondsBar(props: { seconds: number; total: number }) {
  const { t } = useI18n();
  const percent = secondsPercent(props.seconds, props.total);
  const left = `${props.seconds} ${t.pairing.secondsLeft}`;
  return (
    <div class="seconds">
      <div class="seconds-bar" role="progressbar" aria-label={left} aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
        <div class="seconds-fill" style={{ width: `${percent}%` }} />
      </div>
      <div class="seconds-text mono small">{left}</div>
    </div>
  );
}
