// The General tab's card of the receivers plugged in over USB and the trackers each has stored:
// pair more by radio, or make a receiver forget one (one confirmation open in the whole card).
import { useState } from 'preact/hooks';
import { Button } from '../../components/Button';
import { Icon } from '../../components/Icon';
import { Section } from '../../components/controls';
import { useI18n } from '../../i18n/I18nProvider';
import { displayAddress, ownerOfAddress } from '../../radio';
import { useServer } from '../../store/ServerProvider';
import type { DeviceView, TrackerView } from '../../store/types';
import { pairingReceivers, receiversBusy, removeCommands } from './connect';
import './connect.css';

/** The open confirmation: a row is a receiver and one of its stored addresses. */
interface RowKey {
  receiver: string;
  address: string;
}

export function ReceiversCard() {
  const { t } = useI18n();
  const store = useServer();
  const firmware = store.state.value?.firmware;
  const trackers = store.trackers.value;
  const [confirming, setConfirming] = useState<RowKey | null>(null);
  const receivers = pairingReceivers(firmware);
  if (receivers.length === 0) return null;
  const busy = receiversBusy(firmware);
  const remove = (address: string) => {
    setConfirming(null);
    for (const command of removeCommands(address, trackers)) store.send(command);
  };
  return (
    <Section icon="link" title={t.settings.receivers.title} class="receivers-card">
      <p class="muted">{t.settings.receivers.hint}</p>
      {receivers.map((receiver) => (
        <ReceiverBox
          key={receiver.id}
          receiver={receiver}
          trackers={trackers}
          busy={busy}
          confirming={confirming?.receiver === receiver.id ? confirming.address : null}
          onConfirm={(address) => setConfirming(address === null ? null : { receiver: receiver.id, address })}
          onRemove={remove}
          onPair={() => store.send({ type: 'pair_start', tracker: null, receiver: receiver.id })}
        />
      ))}
    </Section>
  );
}

function ReceiverBox(props: {
  receiver: DeviceView;
  trackers: readonly TrackerView[];
  busy: boolean;
  confirming: string | null;
  onConfirm: (address: string | null) => void;
  onRemove: (address: string) => void;
  onPair: () => void;
}) {
  const { t } = useI18n();
  const { receiver, busy } = props;
  const stored = Array.isArray(receiver.stored) ? receiver.stored : null;
  const name = receiver.name || t.pairing.receiver;
  const meta = `${displayAddress(receiver.address ?? '')}${stored ? ` · ${stored.length} ${t.pairing.storedTrackers}` : ''}`;
  return (
    <div class="box receiver-box" data-receiver={receiver.id}>
      <div class="row">
        <div class="receiver-box-title">
          <div>{name}</div>
          <div class="mono small muted">{meta}</div>
        </div>
        <Button size="sm" variant="cyan" icon="link" disabled={busy} onClick={props.onPair}>
          {t.pairing.connectRadio}
        </Button>
      </div>
      {stored === null ? (
        <p class="small muted">{t.settings.receivers.unknown}</p>
      ) : stored.length === 0 ? (
        <p class="small muted">{t.settings.receivers.empty}</p>
      ) : (
        <ol class="stored-list">
          {stored.map((address, i) => {
            const owner = ownerOfAddress(address, props.trackers);
            const open = props.confirming === address;
            const ownerName = owner ? owner.name || t.common.tracker(owner.id + 1) : '';
            return (
              <li key={address} class="stored-row">
                <div class="row">
                  <span class="mono small faint">{i + 1}</span>
                  <span class="mono small">{displayAddress(address)}</span>
                  <span class="stored-owner small">
                    {owner ? (
                      owner.active ? (
                        <span class="tone-green">{ownerName}</span>
                      ) : (
                        <span class="tone-amber">{`${ownerName} · ${t.common.noSignal}`}</span>
                      )
                    ) : (
                      <span class="faint">{t.settings.receivers.notSeen}</span>
                    )}
                  </span>
                  {receiver.can_forget === true && (
                    <button
                      type="button"
                      class="icon-btn"
                      title={t.pairing.removeHint}
                      aria-label={`${t.pairing.removeHint} ${displayAddress(address)}`}
                      aria-expanded={open}
                      disabled={busy}
                      onClick={() => props.onConfirm(open ? null : address)}
                    >
                      <Icon name="trash" size={14} />
                    </button>
                  )}
                </div>
                {open && (
                  <div class="stored-confirm">
                    <p class="small tone-amber">{t.settings.receivers.removeWarning}</p>
                    <div class="row">
                      <Button size="sm" onClick={() => props.onConfirm(null)}>
                        {t.common.cancel}
                      </Button>
                      <Button size="sm" variant="danger" disabled={busy} onClick={() => props.onRemove(address)}>
                        {t.pairing.removeYes}
                      </Button>
                    </div>
                  </div>
                )}
              </li>
            );
          })}
        </ol>
      )}
      {stored !== null && stored.length > 0 && receiver.can_forget !== true && (
        <p class="small muted">{t.pairing.removeOld}</p>
      )}
    </div>
  );
}
