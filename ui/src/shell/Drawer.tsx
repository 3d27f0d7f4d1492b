import { useRef } from 'preact/hooks';
import { Icon } from '../components/Icon';
import { useEscape, useFocusTrap } from '../components/layers';
import { LanguageSwitch } from '../i18n/LanguageSwitch';
import { useI18n } from '../i18n/I18nProvider';
import { GeneralTab } from './GeneralTab';
import { BodyTab, GamesTab } from './places';
import { DRAWER_TABS } from './shell';
import { useShell } from './ShellContext';

/** The settings drawer: open while a tab is set; hidden from assistive technology while closed. */
export function Drawer() {
  const { t } = useI18n();
  const { shell } = useShell();
  const tab = shell.drawer.value;
  const open = tab !== null;
  const ref = useRef<HTMLDivElement>(null);
  const close = () => (shell.drawer.value = null);
  useEscape(close, open);
  useFocusTrap(ref, open);

  return (
    <div class={`drawer-layer${open ? ' open' : ''}`}>
      <div class="drawer-backdrop" onClick={close} />
      <aside
        ref={ref}
        class="drawer"
        role="dialog"
        aria-modal="true"
        aria-label={t.settings.title}
        aria-hidden={!open}
        inert={!open}
      >
        <div class="drawer-head">
          <h2 class="title">{t.settings.title}</h2>
          <LanguageSwitch size="sm" />
          <button type="button" class="icon-btn" aria-label={t.common.close} title={t.common.close} onClick={close}>
            <Icon name="close" />
          </button>
        </div>
        <div class="drawer-tabs" role="tablist">
          {DRAWER_TABS.map((id) => (
            <button
              type="button"
              role="tab"
              key={id}
              id={`drawer-tab-${id}`}
              aria-selected={id === tab}
              aria-controls="drawer-panel"
              onClick={() => (shell.drawer.value = id)}
            >
              {t.settings.tabs[id]}
            </button>
          ))}
        </div>
        <div class="drawer-content" id="drawer-panel" role="tabpanel" aria-labelledby={tab ? `drawer-tab-${tab}` : undefined}>
          {tab === 'outputs' && <GamesTab />}
          {tab === 'body' && <BodyTab />}
          {tab === 'about' && <GeneralTab />}
        </div>
      </aside>
    </div>
  );
}
