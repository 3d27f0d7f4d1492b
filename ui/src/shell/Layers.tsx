// The layers over the screens: the notices list, the welcome dialog and the disconnected overlay.
import { useRef } from 'preact/hooks';
import { Button } from '../components/Button';
import { Icon } from '../components/Icon';
import { useEscape, useFocusTrap } from '../components/layers';
import { LanguageSwitch } from '../i18n/LanguageSwitch';
import { useI18n } from '../i18n/I18nProvider';
import { useServer } from '../store/ServerProvider';
import { STEP_IDS } from '../store/steps';
import { welcomeFresh } from './rules';
import { useShell } from './ShellContext';

const LEVEL_ICON = { info: 'info', success: 'check', warning: 'alert', error: 'alert' } as const;

export function NoticesList() {
  const { t } = useI18n();
  const store = useServer();
  return (
    <div class="notices" role="status" aria-live="polite">
      {store.toasts.value.map((n) => (
        <div key={n.id} class={`notice notice-${n.level}`}>
          <Icon name={LEVEL_ICON[n.level]} />
          <span class="notice-text">{n.message}</span>
          <button type="button" class="icon-btn" aria-label={t.common.close} title={t.common.close} onClick={() => store.dismissToast(n.id)}>
            <Icon name="close" size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}

function WelcomePanel() {
  const { t } = useI18n();
  const { shell } = useShell();
  const ref = useRef<HTMLDivElement>(null);
  useEscape(() => shell.closeWelcome(false));
  useFocusTrap(ref);
  return (
    <div class="layer welcome-layer">
      <div ref={ref} class="welcome enter" role="dialog" aria-modal="true" aria-labelledby="welcome-title">
        <h2 id="welcome-title" class="title">
          {t.welcome.title}
        </h2>
        <p class="muted">{t.welcome.subtitle}</p>
        <ol class="welcome-steps">
          {STEP_IDS.map((id, i) => (
            <li key={id}>
              <span class="step-badge">{i + 1}</span>
              <span>
                <strong>{t.steps[id].title}</strong>
                <span class="muted">{t.welcome[id]}</span>
              </span>
            </li>
          ))}
        </ol>
        <div class="welcome-actions">
          <button type="button" class="text-btn" onClick={() => shell.closeWelcome(false)}>
            {t.welcome.skip}
          </button>
          <Button variant="primary" size="lg" trailingIcon="arrow" autofocus onClick={() => shell.closeWelcome(true)}>
            {t.welcome.start}
          </Button>
        </div>
      </div>
    </div>
  );
}

/** Shown while never closed on this computer and the page is fresh. */
export function Welcome() {
  const store = useServer();
  const { shell } = useShell();
  if (!shell.welcomeOpen.value || !welcomeFresh(store.state.value, store.trackers.value)) return null;
  return <WelcomePanel />;
}

export function DisconnectedOverlay() {
  const { t } = useI18n();
  const store = useServer();
  const { shell } = useShell();
  if (store.connected.value) return null;
  return (
    <div class="layer disconnected" role="alertdialog" aria-modal="true" aria-labelledby="disconnected-title">
      <div class="spinner" aria-hidden="true" />
      <h2 id="disconnected-title" class="title">
        {t.connection.title}
      </h2>
      <p class="muted">{t.connection.wait}</p>
      {shell.advanced.value && (
        <p class="muted">
          {t.connection.hintBefore}
          <kbd>motion-tracker</kbd>
          {t.connection.hintAfter}
        </p>
      )}
      <LanguageSwitch size="sm" />
    </div>
  );
}
