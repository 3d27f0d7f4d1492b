import { Button } from '../components/Button';
import { Section, Switch } from '../components/controls';
import { Icon } from '../components/Icon';
import { LanguageSwitch } from '../i18n/LanguageSwitch';
import { useI18n } from '../i18n/I18nProvider';
import { fill } from '../i18n/prepare';
import { settingsCommand } from '../store/settingsCommand';
import { useServer } from '../store/ServerProvider';
import { MODES, THEMES, type ThemeId, type ThemeKind } from '../theme/appearance';
import { DockCard, FirmwareCard, ReceiversCard } from './places';
import { useShell } from './ShellContext';
import { useUpdates } from './updates';

function ThemeGrid(props: { kind: ThemeKind }) {
  const { t } = useI18n();
  const { appearance } = useShell();
  const a = appearance.appearance.value;
  const applied = appearance.applied.value;
  const chosen: ThemeId = props.kind === 'light' ? a.light : a.dark;
  return (
    <div class="theme-grid">
      {THEMES.filter((th) => th.kind === props.kind).map((th) => (
        <button
          type="button"
          key={th.id}
          class={`theme-pick${th.id === chosen ? ' selected' : ''}`}
          aria-pressed={th.id === chosen}
          onClick={() => appearance.pick(th.id)}
        >
          <span class="swatch" data-theme={th.id} aria-hidden="true">
            <span class="swatch-bar text" />
            <span class="swatch-bar muted" />
            <span class="swatch-dots">
              {(['cyan', 'purple', 'green', 'amber', 'pink'] as const).map((c) => (
                <span key={c} class={`dot ${c}`} />
              ))}
            </span>
          </span>
          <span class="theme-name">{t.settings.theme.names[th.id]}</span>
          {th.id === applied && (
            <span class="theme-in-use">
              <Icon name="check" size={12} />
              {t.settings.theme.inUse}
            </span>
          )}
        </button>
      ))}
    </div>
  );
}

/** The "General" tab: drawn only while a "state" is present. */
export function GeneralTab() {
  const { t } = useI18n();
  const store = useServer();
  const { shell, appearance } = useShell();
  const updates = useUpdates();
  const state = store.state.value;
  if (!state) return null;
  const advanced = shell.advanced.value;
  const mode = appearance.appearance.value.mode;
  const previous = updates.previous.value;
  const s = t.settings;

  return (
    <div class="tab-cards">
      <Section
        icon="wand"
        title={s.advancedMode.title}
        action={<Switch on={advanced} label={s.advancedMode.title} onChange={shell.setAdvanced} />}
      >
        <p class="muted">{s.advancedMode.hint}</p>
      </Section>

      <Section icon="sun" title={s.theme.title}>
        <p class="muted">{s.theme.hint}</p>
        <div class="field">
          <span class="label" id="theme-mode-label">
            {s.theme.mode}
          </span>
          <div role="radiogroup" aria-labelledby="theme-mode-label" class="segmented">
            {MODES.map((m) => (
              <button type="button" role="radio" key={m} aria-checked={m === mode} onClick={() => appearance.setMode(m)}>
                {s.theme.modes[m]}
              </button>
            ))}
          </div>
        </div>
        <div class="label icon-label">
          <Icon name="sun" size={14} />
          {s.theme.light}
        </div>
        <ThemeGrid kind="light" />
        <div class="label icon-label">
          <Icon name="moon" size={14} />
          {s.theme.dark}
        </div>
        <ThemeGrid kind="dark" />
      </Section>

      <Section icon="globe" title={s.language.title} action={<LanguageSwitch size="md" />}>
        <p class="muted">{s.language.hint}</p>
      </Section>

      <Section
        icon="globe"
        title={s.updates.title}
        action={
          <Switch
            on={state.settings.updates.check}
            label={s.updates.title}
            onChange={(check) => {
              const command = settingsCommand(state, 'set_updates', { check });
              if (command) store.send(command);
            }}
          />
        }
      >
        <p class="muted">{s.updates.hint}</p>
        {updates.inDesktop && state.settings.updates.check && previous && (
          <div class="row">
            <span>{fill(t.appUpdate.rollback.since, { version: previous })}</span>
            <Button size="sm" onClick={updates.startRollback}>
              {fill(t.appUpdate.rollback.action, { version: previous })}
            </Button>
          </div>
        )}
      </Section>

      <FirmwareCard />
      <DockCard />
      <ReceiversCard />

      {advanced && (
        <Section icon="wand" title={s.calibration.title}>
          <p class="muted">{s.calibration.hint}</p>
          <div>
            <Button variant="danger" onClick={() => store.send({ type: 'clear_calibration' })}>
              {s.calibration.clear}
            </Button>
          </div>
        </Section>
      )}

      {advanced && (
        <Section icon="broadcast" title={s.recording.title}>
          <p class="muted">{s.recording.hint}</p>
          {state.recording && (
            <p>
              {s.recording.savingTo} <span class="mono amber break-all">{state.recording}</span>
            </p>
          )}
          <div>
            <Button
              variant={state.recording ? 'danger' : 'secondary'}
              onClick={() => store.send({ type: 'record', on: !state.recording })}
            >
              {state.recording ? s.recording.stop : s.recording.start}
            </Button>
          </div>
        </Section>
      )}

      <Section icon="info" title={s.about.title}>
        <dl class="about">
          <dt>{s.about.version}</dt>
          <dd>{state.version}</dd>
          <dt>{s.about.receiver}</dt>
          <dd>{state.source.name || state.source.message || '—'}</dd>
          {advanced && (
            <>
              <dt>{s.about.configDir}</dt>
              <dd class="mono break-all">{state.config_dir || '—'}</dd>
            </>
          )}
          <dt>{s.about.avatar}</dt>
          <dd>{s.about.avatarCredit}</dd>
          <dt>{s.about.trackerModel}</dt>
          <dd>{s.about.trackerModelCredit}</dd>
        </dl>
      </Section>
    </div>
  );
}
