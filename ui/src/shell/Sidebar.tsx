import { Button } from '../components/Button';
import { Switch, StatusLight } from '../components/controls';
import { Icon } from '../components/Icon';
import { LanguageSwitch } from '../i18n/LanguageSwitch';
import { useI18n } from '../i18n/I18nProvider';
import { fill } from '../i18n/prepare';
import { useServer } from '../store/ServerProvider';
import type { StepId } from '../store/steps';
import { dockNotice, firmwareNotice, outputRows } from './rules';
import { useShell } from './ShellContext';
import { ThemeModes } from './ThemeModes';
import { useUpdates } from './updates';

function Banner(props: { tone: 'cyan' | 'green'; text: string; title?: string; onClick: () => void }) {
  return (
    <button type="button" class={`banner banner-${props.tone}`} title={props.title ?? props.text} onClick={props.onClick}>
      <span class="banner-text">{props.text}</span>
      <Icon name={props.tone === 'green' ? 'close' : 'chevron'} size={14} />
    </button>
  );
}

export function Sidebar(props: { current: StepId }) {
  const { t } = useI18n();
  const store = useServer();
  const { shell } = useShell();
  const updates = useUpdates();
  const state = store.state.value;
  const fw = state?.firmware ?? null;
  const steps = store.steps.value;
  const firstOpen = steps.find((s) => !s.done)?.id;
  const rows = outputRows(state);
  const checking = !!state?.version && state.settings.updates.check;
  const outcome = updates.outcome.value;
  const available = updates.available.value;
  const fwNotice = firmwareNotice(fw);
  const fwTexts = {
    available: t.firmware.noticeAvailable,
    recovery: t.firmware.noticeRecovery,
    unpaired: t.pairing.notice,
  };
  const openOutputs = () => (shell.drawer.value = 'outputs');

  return (
    <nav class="sidebar" aria-label="Korvane">
      <div class="brand">
        <span class="brand-mark" aria-hidden="true" />
        <div>
          <div class="brand-name title">Korvane</div>
          <div class="brand-tagline">
            {t.brand.tagline}
            {state?.version && <span class="brand-version">{` // v${state.version}`}</span>}
          </div>
        </div>
      </div>

      <div class="banners">
        {checking && outcome && outcome.kind !== 'failed' && (
          <Banner
            tone="green"
            title={t.common.close}
            text={fill(outcome.kind === 'updated' ? t.appUpdate.updated : t.appUpdate.rolledBack, { version: outcome.to })}
            onClick={updates.clearOutcome}
          />
        )}
        {checking && available && (
          <Banner tone="cyan" text={t.sidebar.updateAvailable(available.version)} onClick={updates.openDialog} />
        )}
        {fwNotice && <Banner tone="cyan" text={fwTexts[fwNotice]} onClick={shell.askFirmware} />}
        {dockNotice(fw, shell.dockAsked.value) && (
          <Banner tone="cyan" text={t.firmware.dock.notice} onClick={shell.askDock} />
        )}
        {state?.simulated && <div class="badge-sim">{t.brand.simulation}</div>}
      </div>

      <div class="label">{t.sidebar.setup}</div>
      <ol class="step-list">
        {steps.map((s) => (
          <li key={s.id}>
            <button
              type="button"
              class={`step-item${s.id === props.current ? ' current' : ''}${s.done ? ' done' : ''}`}
              aria-current={s.id === props.current ? 'step' : undefined}
              data-step={s.id}
              onClick={() => (shell.step.value = s.id)}
            >
              <span class="step-badge">{s.done ? <Icon name="check" size={14} /> : s.number}</span>
              <span class="step-text">
                <span class="step-title">{t.steps[s.id].title}</span>
                <span class="step-subtitle">{t.steps[s.id].subtitle}</span>
              </span>
              {s.id === firstOpen && s.id !== props.current && <span class="light light-active" aria-hidden="true" />}
            </button>
          </li>
        ))}
      </ol>

      <div class="label">{t.sidebar.outputs}</div>
      <div class="output-rows">
        <button type="button" class="output-row" data-output="steamvr" onClick={openOutputs}>
          <StatusLight tone={rows.steamvr.tone} />
          <span class="output-name">SteamVR</span>
          <span class="output-status">{t.sidebar.steamvr[rows.steamvr.status]}</span>
        </button>
        <button type="button" class="output-row" data-output="osc" onClick={openOutputs}>
          <StatusLight tone={rows.osc.tone} />
          <span class="output-name">VRChat OSC</span>
          <span class="output-status">
            {rows.osc.status === 'port' ? t.sidebar.vrchat.port(rows.osc.port) : t.sidebar.vrchat[rows.osc.status]}
          </span>
        </button>
      </div>

      <div class="sidebar-foot">
        <div class="sidebar-row">
          <span>{t.settings.advancedMode.title}</span>
          <Switch on={shell.advanced.value} label={t.settings.advancedMode.title} onChange={shell.setAdvanced} />
        </div>
        <div class="sidebar-row">
          <span>{t.sidebar.theme}</span>
          <ThemeModes />
        </div>
        <div class="sidebar-row">
          <LanguageSwitch size="sm" />
          <Button size="sm" icon="settings" onClick={openOutputs}>
            {t.common.settings}
          </Button>
        </div>
      </div>
    </nav>
  );
}
