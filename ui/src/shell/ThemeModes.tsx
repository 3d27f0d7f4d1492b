import { Icon } from '../components/Icon';
import { useI18n } from '../i18n/I18nProvider';
import { MODES } from '../theme/appearance';
import { useShell } from './ShellContext';

/** The sidebar's three icon buttons for auto, light and dark. */
export function ThemeModes() {
  const { t } = useI18n();
  const { appearance } = useShell();
  const mode = appearance.appearance.value.mode;
  const icons = { auto: 'auto', light: 'sun', dark: 'moon' } as const;
  return (
    <div role="radiogroup" aria-label={t.sidebar.theme} class="mode-switch">
      {MODES.map((m) => (
        <button
          type="button"
          role="radio"
          key={m}
          aria-checked={m === mode}
          aria-label={t.settings.theme.modes[m]}
          title={t.settings.theme.modes[m]}
          onClick={() => appearance.setMode(m)}
        >
          <Icon name={icons[m]} size={16} />
        </button>
      ))}
    </div>
  );
}
