// The countdowns a screen opens: each belongs to that screen, so leaving it closes a running one
// without running its action and stops a pending second feet countdown.
import { useEffect, useRef } from 'preact/hooks';
import { useI18n } from '../../i18n/I18nProvider';
import type { CountdownRequest } from '../../shell/shell';
import { useShell } from '../../shell/ShellContext';
import { useServer } from '../../store/ServerProvider';
import type { ResetKind } from '../../store/types';
import { requestPoseAvatar } from '../../view3d/PosePreviewHost';
import { startReset } from './calibrate';

export function useCountdowns(): { reset: (kind: ResetKind) => void; countdown: (request: CountdownRequest) => void } {
  const { t } = useI18n();
  const store = useServer();
  const { shell } = useShell();
  const mine = useRef(new Set<CountdownRequest>());
  const stops = useRef<(() => void)[]>([]);
  useEffect(() => {
    requestPoseAvatar();
    return () => {
      for (const stop of stops.current) stop();
      if (shell.countdown.value && mine.current.has(shell.countdown.value)) shell.countdown.value = null;
    };
  }, [shell]);
  const countdown = (request: CountdownRequest) => {
    if (request.seconds <= 0) {
      request.onDone();
      return;
    }
    mine.current.add(request);
    shell.openCountdown(request);
  };
  const reset = (kind: ResetKind) => {
    stops.current.push(
      startReset(kind, {
        t,
        send: (c) => store.send(c),
        openCountdown: countdown,
        later: (fn, ms) => {
          const id = setTimeout(fn, ms);
          return () => clearTimeout(id);
        },
      }),
    );
  };
  return { reset, countdown };
}
