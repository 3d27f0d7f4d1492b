// The update dialog: a new release to install or download, the offer to go back, the progress of an
// install and why one failed. It closes only through the store's rule (never while busy).
import { Button } from '../components/Button';
import { AlertLine } from '../components/controls';
import { Modal } from '../components/Modal';
import { useI18n } from '../i18n/I18nProvider';
import { fill } from '../i18n/prepare';
import { useServer } from '../store/ServerProvider';
import { useUpdateStore } from './context';
import { noteLines } from './rules';

export function UpdateDialog() {
  const { t } = useI18n();
  const server = useServer();
  const updates = useUpdateStore();
  const state = server.state.value;
  if (!updates || !updates.open.value || !state) return null;

  const rollback = updates.rollback.value;
  const offering = rollback !== null;
  const available = updates.available.value;
  const version = offering ? rollback : (available?.version ?? null);
  if (version === null) return null;

  const u = t.appUpdate;
  const phase = updates.phase.value;
  const error = updates.error.value;
  const progress = updates.progress.value;
  const values = { version, current: state.version ?? '' };
  const installable = offering || available?.installable === true;
  const busy = phase === 'downloading' || phase === 'installing';
  const unfinished = phase === 'idle' && updates.outcome.value?.kind === 'failed' && !offering;
  const failed = phase === 'failed';
  const errors: Record<string, string> = u.errors;
  const notes = !offering && !busy && available?.notes ? noteLines(available.notes) : [];
  const close = () => updates.close();

  let first;
  if (failed) first = <AlertLine tone="warn">{errors[error ?? ''] ?? u.errors.install}</AlertLine>;
  else if (unfinished) first = <AlertLine tone="warn">{fill(u.unfinished, values)}</AlertLine>;
  else first = <p>{fill(offering ? u.rollback.confirm : installable ? u.ready : u.readyManual, values)}</p>;

  let body;
  if (busy) {
    const known = phase === 'downloading' && progress !== null;
    const percent = known ? Math.round(progress * 100) : 100;
    const status = phase === 'installing' ? u.installing : known ? fill(u.downloadingPercent, { percent }) : u.downloading;
    body = (
      <div class="update-progress" role="status">
        <p>{status}</p>
        <div class="update-bar">
          <div class={`update-bar-fill${known ? '' : ' progress-pulse'}`} style={{ width: `${percent}%` }} />
        </div>
      </div>
    );
  } else {
    const offerInstall = installable && error !== 'unavailable' && error !== 'unsupported';
    body = (
      <>
        {!failed && !offering && <p class="muted">{installable ? u.how : u.howManual}</p>}
        {installable && state.links.steamvr_connected && <AlertLine tone="warn">{u.steamvr}</AlertLine>}
        <div class="update-buttons">
          <Button variant="ghost" onClick={close}>
            {failed ? t.common.close : u.later}
          </Button>
          {(failed || unfinished || !installable) && (
            <Button variant={installable ? 'secondary' : 'primary'} onClick={() => void updates.openDownloads()}>
              {installable ? u.manual : u.downloads}
            </Button>
          )}
          {offerInstall && (
            <Button variant="primary" onClick={() => void updates.install()}>
              {failed || unfinished ? u.retry : offering ? u.rollback.install : u.install}
            </Button>
          )}
        </div>
      </>
    );
  }

  return (
    <Modal title={offering ? u.rollback.title : u.title} onClose={close} closeDisabled={busy} class="update-dialog">
      {first}
      {notes.length > 0 && (
        <div class="update-notes">
          <span class="label">{u.notes}</span>
          <ul>
            {notes.map((line, i) => (
              <li key={i}>{line}</li>
            ))}
          </ul>
        </div>
      )}
      {body}
    </Modal>
  );
}
