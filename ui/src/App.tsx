// The bare root: the providers and the header of the suggested step. The shell replaces `Root`.
import { I18nProvider, useI18n } from './i18n/I18nProvider';
import { LanguageSwitch } from './i18n/LanguageSwitch';
import { StepHeader } from './components/StepHeader';
import { ServerProvider, useServer } from './store/ServerProvider';

function Root() {
  const store = useServer();
  const { t } = useI18n();
  const step = store.suggestedStep.value;
  const headers = {
    connect: [t.connect.title, t.connect.description],
    assign: [t.assign.title, t.assign.descriptionBefore + t.assign.descriptionBold + t.assign.descriptionAfter],
    calibrate: [t.calibrate.title, t.calibrate.description],
    live: [t.live.title, t.live.description],
  } as const;
  const [title, description] = headers[step];
  return (
    <div id="root" data-connected={String(store.connected.value)}>
      <StepHeader step={step} title={title} description={description} />
      <LanguageSwitch />
    </div>
  );
}

export function App() {
  return (
    <I18nProvider>
      <ServerProvider>
        <Root />
      </ServerProvider>
    </I18nProvider>
  );
}
