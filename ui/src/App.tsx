// The page's root: the language provider, the server store, the update store, the shared 3-D
// viewport host and the shell.
import { I18nProvider } from './i18n/I18nProvider';
import { ServerProvider } from './store/ServerProvider';
import { Shell } from './shell/Shell';
import { ViewportHost } from './shell/places';
import { UpdatesProvider } from './update/UpdatesProvider';

export function App() {
  return (
    <I18nProvider>
      <ServerProvider>
        <UpdatesProvider>
          <ViewportHost>
            <Shell />
          </ViewportHost>
        </UpdatesProvider>
      </ServerProvider>
    </I18nProvider>
  );
}
