// The shell: sidebar and the current step's screen, with the layers over them in their fixed order.
import { useEffect, useState } from 'preact/hooks';
import { Countdown } from '../components/Countdown';
import { useServer } from '../store/ServerProvider';
import type { StepId } from '../store/steps';
import { pageStorage, type PageStorage } from '../storage';
import { pageAppearance, type AppearanceStore } from '../theme/appearance';
import { Drawer } from './Drawer';
import { DisconnectedOverlay, NoticesList, Welcome } from './Layers';
import {
  AssignScreen,
  CalibrateScreen,
  ConnectScreen,
  FirmwarePrompts,
  LiveScreen,
  PosePreview,
  PosePreviewHost,
  UpdateDialog,
  type ScreenProps,
} from './places';
import { createShell, watchFirstChoice, type Shell as ShellState } from './shell';
import { ShellContext, useShell } from './ShellContext';
import { Sidebar } from './Sidebar';
import { exposeForTests } from '../view3d/testHook';

const SCREENS: Record<StepId, (p: ScreenProps) => preact.JSX.Element> = {
  connect: ConnectScreen,
  assign: AssignScreen,
  calibrate: CalibrateScreen,
  live: LiveScreen,
};
const NEXT: Record<StepId, StepId | null> = { connect: 'assign', assign: 'calibrate', calibrate: 'live', live: null };

function CountdownLayer() {
  const { shell } = useShell();
  const request = shell.countdown.value;
  if (!request) return null;
  const close = () => {
    if (shell.countdown.value === request) shell.countdown.value = null;
  };
  return (
    <Countdown
      key={request}
      title={request.title}
      instruction={request.instruction}
      seconds={request.seconds}
      preview={<PosePreview kind={request.illustration} />}
      onDone={() => {
        close();
        request.onDone();
      }}
      onCancel={() => {
        close();
        request.onCancel?.();
      }}
    />
  );
}

function Layout() {
  const store = useServer();
  const { shell } = useShell();
  const current = shell.step.value ?? 'connect';
  const Screen = SCREENS[current];
  const next = NEXT[current];
  const connected = store.connected.value;
  useEffect(() => {
    document.getElementById('root')?.setAttribute('data-connected', String(connected));
  }, [connected]);
  return (
    <>
      <div class="layout">
        <Sidebar current={current} />
        <main class="main" key={current}>
          <div class="screen enter">
            <Screen
              onNext={() => {
                if (next) shell.step.value = next;
              }}
              onSettings={() => (shell.drawer.value = 'outputs')}
            />
          </div>
        </main>
      </div>
      <Drawer />
      <Welcome />
      <FirmwarePrompts
        hidden={shell.hiddenPrompts.value}
        asked={shell.promptsAsked.value}
        onLater={(key) => (shell.hiddenPrompts.value = new Set([...shell.hiddenPrompts.value, key]))}
      />
      <NoticesList />
      <DisconnectedOverlay />
      <UpdateDialog />
      <PosePreviewHost />
      <CountdownLayer />
    </>
  );
}

/** The shell around the current screen; its state lives as long as the page. */
export function Shell(props: { storage?: PageStorage; appearance?: AppearanceStore; shell?: ShellState }) {
  const store = useServer();
  const [value] = useState(() => ({
    shell: props.shell ?? createShell(props.storage ?? pageStorage),
    appearance: props.appearance ?? pageAppearance(),
  }));
  useEffect(() => watchFirstChoice(value.shell, store), [value, store]);
  useEffect(() => exposeForTests('shell', value.shell), [value]);
  return (
    <ShellContext.Provider value={value}>
      <Layout />
    </ShellContext.Provider>
  );
}
