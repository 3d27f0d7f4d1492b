// The Live screen's output cards: tone, status and detail of SteamVR and VRChat OSC.
import type { Texts } from '../../i18n/prepare';
import type { StateMessage } from '../../store/types';

/** The OSC output's name: a product name, the same in every language. */
export const VRCHAT_OSC = 'VRChat OSC';

export type OutputTone = 'ok' | 'warn' | 'error' | 'off';

export interface OutputCard {
  tone: OutputTone;
  status: string;
  detail: string;
}

export function steamvrCard(t: Texts, state: StateMessage): OutputCard {
  const { enabled } = state.settings.steamvr;
  const { steamvr_connected: connected, hmd } = state.links;
  return {
    tone: !enabled ? 'off' : connected ? 'ok' : 'warn',
    status: !enabled ? t.live.steamvr.off : !connected ? t.live.steamvr.waiting : hmd ? t.live.steamvr.withHmd : t.live.steamvr.noHmd,
    detail: connected ? t.live.steamvr.detailOk : t.live.steamvr.detailInstall,
  };
}

export function oscCard(t: Texts, state: StateMessage): OutputCard {
  const { enabled, address, port } = state.settings.osc;
  const error = state.osc_error;
  return {
    tone: !enabled ? 'off' : error ? 'error' : 'ok',
    status: !enabled ? t.live.osc.off : error !== null && error !== '' ? error : t.live.osc.sending(address, port),
    detail: t.live.osc.detail,
  };
}
