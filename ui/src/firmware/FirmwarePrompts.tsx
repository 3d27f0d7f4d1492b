// The firmware prompts, mounted once by the page root: the one dialog the chooser picks from the
// firmware view (an update offer, its confirmation, a running or finished job, the dock offer and
// batch, a device waiting in its bootloader). The page sends commands and waits for the next view;
// what a dialog shows changes only with the view.
import type { ComponentChildren } from 'preact';
import { Button } from '../components/Button';
import { Icon } from '../components/Icon';
import { useI18n } from '../i18n/I18nProvider';
import { useServer } from '../store/ServerProvider';
import type { Command, DeviceView, FirmwareView, JobView, RecoveryView } from '../store/types';
import { PairingDialog, PairingOffer } from '../screens/connect/PairingDialogs';
import { DialogFrame } from './DialogFrame';
import {
  batchBar,
  batchSummary,
  chooseDialog,
  driverText,
  failedJobActions,
  failureText,
  jobPercent,
  place,
  recoveryChoices,
  shownVersion,
} from './rules';

type Send = (command: Command) => void;

const phase = (stage: JobView['stage']) => (stage === 'done' || stage === 'failed' ? stage : 'running');

/** The firmware and pairing dialogs; "Later" hides an offer's key for this page life. */
export function FirmwarePrompts(props: { hidden: ReadonlySet<string>; asked: boolean; onLater: (key: string) => void }) {
  const server = useServer();
  const fw = server.state.value?.firmware ?? null;
  const choice = chooseDialog(fw, props.hidden, props.asked);
  if (!fw || !choice) return null;
  const send: Send = (c) => server.send(c);
  const later = 'key' in choice ? () => props.onLater(choice.key) : () => {};
  switch (choice.kind) {
    // Each dialog, and each phase of a job or batch, is a new mount, so its initial focus applies.
    case 'job':
      return <JobDialog key={`job ${phase(choice.job.stage)}`} fw={fw} job={choice.job} send={send} />;
    case 'batch':
      return <BatchDialog key={`batch ${batchSummary(choice.jobs).running}`} fw={fw} jobs={choice.jobs} send={send} />;
    case 'recovery':
      return <RecoveryDialog key={choice.key} fw={fw} entry={choice.entry} send={send} onLater={later} />;
    case 'offer':
      return <UpdateOffer key={choice.key} fw={fw} device={choice.device} send={send} onLater={later} />;
    case 'dockOffer':
      return <DockOffer key={choice.key} devices={choice.devices} send={send} onLater={later} />;
    case 'confirm':
      return <ConfirmDialog key={choice.key} device={choice.device} send={send} onLater={later} />;
    case 'pairing':
      return <PairingDialog key={`pairing ${choice.pairing.stage} ${choice.pairing.tracker ?? ''}`} view={choice.pairing} />;
    case 'pairingOffer':
      return <PairingOffer key={choice.key} device={choice.device} onLater={later} />;
  }
}

/** The maker's manual guide in a new window without an opener (the desktop window hands it to the system browser). */
export function GuideLink(props: { href: string }) {
  const { t } = useI18n();
  if (!props.href) return null;
  return (
    <a class="fw-guide" href={props.href} target="_blank" rel="noopener noreferrer">
      {t.firmware.guide}
    </a>
  );
}

export function FromTo(props: { from: string | null; to: string | null }) {
  const { t } = useI18n();
  return (
    <div class="fw-fromto">
      <span class="label">{t.firmware.installed}</span> <span class="mono">{shownVersion(props.from)}</span>
      <Icon name="arrow" size={14} />
      <span class="label">{t.firmware.available}</span> <span class="mono fw-new">{shownVersion(props.to)}</span>
    </div>
  );
}

function Bar(props: { percent: number; tone?: 'cyan' | 'amber'; label?: string | undefined }) {
  return (
    <div
      class="update-bar"
      role="progressbar"
      aria-label={props.label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={props.percent}
    >
      <div class={`update-bar-fill${props.tone === 'amber' ? ' fw-bar-amber' : ''}`} style={{ width: `${props.percent}%` }} />
    </div>
  );
}

function Headline(props: { icon?: 'check' | 'alert'; tone?: 'cyan' | 'amber'; children: ComponentChildren }) {
  return (
    <div class={`fw-headline${props.tone ? ` fw-${props.tone}` : ''}`} role="status">
      {props.icon && <Icon name={props.icon} size={22} />}
      <span>{props.children}</span>
    </div>
  );
}

function UpdateOffer(props: { fw: FirmwareView; device: DeviceView; send: Send; onLater: () => void }) {
  const { t } = useI18n();
  const f = t.firmware;
  const d = props.device;
  return (
    <DialogFrame
      title={f.title}
      onClose={props.onLater}
      footer={
        <>
          <Button variant="ghost" onClick={props.onLater}>
            {f.later}
          </Button>
          <Button variant="primary" size="lg" icon="bolt" autofocus onClick={() => props.send({ type: 'firmware_update', device: d.id })}>
            {f.updateNow}
          </Button>
        </>
      }
    >
      <p class="fw-lead">{d.kind === 'tracker' ? f.offerTracker : f.offerReceiver}</p>
      {d.name && <p class="mono fw-small muted">{d.name}</p>}
      <FromTo from={d.version} to={d.latest} />
      <p class="muted">{f.offerHint}</p>
      {d.kind === 'receiver' && <p class="amber">{f.receiverWarning}</p>}
      {d.experimental && (
        <p class="amber">
          {f.experimental} <GuideLink href={props.fw.guide} />
        </p>
      )}
    </DialogFrame>
  );
}

function ConfirmDialog(props: { device: DeviceView; send: Send; onLater: () => void }) {
  const { t } = useI18n();
  const c = t.firmware.confirm;
  const d = props.device;
  const answer = (ours: boolean) => props.send({ type: 'firmware_confirm', device: d.id, ours });
  return (
    <DialogFrame
      title={c.title}
      onClose={props.onLater}
      footer={
        <>
          <Button size="lg" autofocus onClick={() => answer(false)}>
            {c.no}
          </Button>
          <Button variant="primary" onClick={() => answer(true)}>
            {c.yes}
          </Button>
        </>
      }
    >
      <p>{d.kind === 'tracker' ? c.tracker : c.receiver}</p>
      <p class="mono fw-small">
        {d.name}
        {d.version !== null && ` · ${d.version}`}
      </p>
      <p class="amber">{c.warning}</p>
    </DialogFrame>
  );
}

function JobDialog(props: { fw: FirmwareView; job: JobView; send: Send }) {
  const { t } = useI18n();
  const f = t.firmware;
  const job = props.job;
  const dismiss = () => props.send({ type: 'firmware_dismiss' });

  if (job.stage === 'done') {
    return (
      <DialogFrame
        title={f.title}
        onClose={dismiss}
        footer={
          <Button variant="primary" size="lg" autofocus onClick={dismiss}>
            {t.common.done}
          </Button>
        }
      >
        <Headline icon="check" tone="cyan">
          {f.stages.done}
        </Headline>
        <FromTo from={job.from} to={job.to} />
        <p class="muted">{f.doneHint}</p>
      </DialogFrame>
    );
  }

  if (job.stage === 'failed') {
    const failures: Record<string, string> = f.failures;
    const driver = driverText(job);
    const driverTexts: Record<string, string> = { ...f.driver };
    const actions = failedJobActions(job);
    const retry = job.retry;
    return (
      <DialogFrame
        title={f.title}
        onClose={dismiss}
        footer={
          <>
            <span class="fw-foot-start">
              <GuideLink href={props.fw.guide} />
            </span>
            <Button onClick={dismiss}>{t.common.close}</Button>
            {actions.driver && (
              <Button
                variant="primary"
                autofocus
                disabled={actions.driver === 'disabled'}
                onClick={() => props.send({ type: 'firmware_install_driver' })}
              >
                {f.driver.install}
              </Button>
            )}
            {retry !== null && (
              <Button
                variant="primary"
                autofocus={!actions.driver}
                onClick={() => props.send({ type: 'firmware_recover', bootloader: retry, file: job.file })}
              >
                {f.retry}
              </Button>
            )}
          </>
        }
      >
        <Headline icon="alert" tone="amber">
          {f.stages.failed}
        </Headline>
        {failures[failureText(job.failure, false).code] !== undefined && <p>{failures[failureText(job.failure, false).code]}</p>}
        {driver && <p class="amber">{driverTexts[driver]}</p>}
        {job.detail && (
          <p class="mono fw-small muted break-all">
            {f.detail}: {job.detail}
          </p>
        )}
      </DialogFrame>
    );
  }

  const stages: Record<string, string> = f.stages;
  const percent = jobPercent(job);
  return (
    <DialogFrame title={f.title}>
      <p class="fw-lead" role="status">
        {stages[job.stage]}
      </p>
      <FromTo from={job.from} to={job.to} />
      <Bar percent={percent} label={stages[job.stage]} />
      <p class="amber">{f.keepConnected}</p>
    </DialogFrame>
  );
}

function DockOffer(props: { devices: DeviceView[]; send: Send; onLater: () => void }) {
  const { t } = useI18n();
  const k = t.firmware.dock;
  const devices = props.devices;
  const one = devices.length === 1;
  return (
    <DialogFrame
      title={k.title}
      onClose={props.onLater}
      footer={
        <>
          <Button variant="ghost" onClick={props.onLater}>
            {t.firmware.later}
          </Button>
          <Button
            variant="primary"
            size="lg"
            icon="bolt"
            onClick={() => props.send({ type: 'firmware_update_dock', devices: devices.map((d) => d.id) })}
          >
            {one ? t.firmware.updateNow : k.updateAll}
          </Button>
        </>
      }
    >
      <p class="fw-lead">{one ? k.offerOne : place(k.offer, { count: devices.length })}</p>
      <ul class="fw-list">
        {devices.map((d) => (
          <li key={d.id}>
            <span>{place(k.cradle, { port: d.id })}</span>
            <span class="mono">
              {shownVersion(d.version)} <Icon name="arrow" size={12} /> {shownVersion(d.latest)}
            </span>
          </li>
        ))}
      </ul>
      <p class="muted">{k.offerHint}</p>
      <p class="amber">{k.experimental}</p>
    </DialogFrame>
  );
}

function BatchDialog(props: { fw: FirmwareView; jobs: JobView[]; send: Send }) {
  const { t } = useI18n();
  const k = t.firmware.dock;
  const stages: Record<string, string> = t.firmware.stages;
  const general: Record<string, string> = t.firmware.failures;
  const dockFailures: Record<string, string> = k.failures;
  const s = batchSummary(props.jobs);
  const dismiss = () => props.send({ type: 'firmware_dismiss' });

  let headline;
  if (s.running) headline = <Headline>{place(k.running, { done: s.done, count: s.count })}</Headline>;
  else if (s.failed > 0)
    headline = (
      <Headline icon="alert" tone="amber">
        {place(k.someFailed, { done: s.done, failed: s.failed })}
      </Headline>
    );
  else
    headline = (
      <Headline icon="check" tone="cyan">
        {place(k.doneAll, { count: s.done })}
      </Headline>
    );

  let footer;
  if (s.running) footer = undefined;
  else if (s.retry)
    footer = (
      <>
        <Button onClick={dismiss}>{t.common.close}</Button>
        <Button variant="primary" onClick={() => props.send({ type: 'firmware_retry_dock' })}>
          {k.retryFailed}
        </Button>
      </>
    );
  else
    footer = (
      <Button variant="primary" onClick={dismiss}>
        {s.failed > 0 ? t.common.close : t.common.done}
      </Button>
    );

  return (
    <DialogFrame title={k.title} onClose={s.running ? undefined : dismiss} footer={footer}>
      {headline}
      <ul class="fw-list fw-batch">
        {props.jobs.map((job) => {
          const bar = batchBar(job);
          const stage = (stages[job.stage] ?? '').replace(/…$/, '');
          const tone = job.stage === 'failed' ? 'amber' : job.stage === 'done' ? 'fw-cyan' : 'muted';
          const why = failureText(job.failure, true);
          const whyText = (why.table === 'dock' ? dockFailures : general)[why.code];
          return (
            <li key={job.device} data-device={job.device}>
              <div class="row">
                <span>{place(k.cradle, { port: job.device })}</span>
                <span class="mono fw-small">
                  {shownVersion(job.from)} <Icon name="arrow" size={12} /> {shownVersion(job.to)}
                </span>
                <span class={`fw-small ${tone}`}>{stage}</span>
              </div>
              <Bar percent={bar.percent} tone={bar.tone} label={place(k.cradle, { port: job.device })} />
              {job.stage === 'failed' && (whyText || job.detail) && (
                <p class="fw-small amber">
                  {whyText}
                  {job.detail && `${whyText ? ' · ' : ''}${job.detail}`}
                </p>
              )}
            </li>
          );
        })}
      </ul>
      {s.running && <p class="amber">{k.keep}</p>}
      {!s.running && s.done > 0 && <p class="muted">{k.doneHint}</p>}
      {!s.running && s.failed > 0 && <GuideLink href={props.fw.guide} />}
    </DialogFrame>
  );
}

function RecoveryDialog(props: { fw: FirmwareView; entry: RecoveryView; send: Send; onLater: () => void }) {
  const { t } = useI18n();
  const r = t.firmware.recovery;
  const entry = props.entry;
  const names: Record<string, string> = r;
  return (
    <DialogFrame
      title={r.title}
      onClose={props.onLater}
      footer={
        <>
          <span class="fw-foot-start">
            <GuideLink href={props.fw.guide} />
          </span>
          <Button variant="ghost" onClick={props.onLater}>
            {t.firmware.later}
          </Button>
        </>
      }
    >
      <p>{entry.bootloader === 'uf2' ? r.uf2Hint : r.nordicHint}</p>
      <p class="mono fw-small muted">
        {entry.label} · {entry.id}
      </p>
      <p class="amber">{r.onlyOurs}</p>
      <div class="fw-choices">
        {recoveryChoices(entry).map((file) => (
          <Button
            key={file}
            variant="cyan"
            size="lg"
            onClick={() => props.send({ type: 'firmware_recover', bootloader: entry.id, file })}
          >
            {names[file]}
          </Button>
        ))}
      </div>
    </DialogFrame>
  );
}
