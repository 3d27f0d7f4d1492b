// Host glue: the one WebSocket to the server, retried every 1500 ms for as long as the page
// lives, and the sampler timer. `connect` returns the tear-down.
import { serverAddress } from './address';
import { SAMPLE_INTERVAL_MS } from './sampler';
import { applyMessage, sampleFrame, type Store } from './store';

export const RETRY_MS = 1500;

export interface ConnectOptions {
  /** Defaults to the page's own location, read again for every attempt. */
  address?: () => string;
  createSocket?: (url: string) => WebSocket;
}

export function connect(store: Store, options: ConnectOptions = {}): () => void {
  const address = options.address ?? (() => serverAddress(window.location));
  const createSocket = options.createSocket ?? ((url: string) => new WebSocket(url));
  let socket: WebSocket | null = null;
  let retry: ReturnType<typeof setTimeout> | null = null;
  let tornDown = false;

  const open = (): void => {
    retry = null;
    let ws: WebSocket;
    try {
      ws = createSocket(address());
    } catch (err) {
      // An address the browser refuses outright (a bad "server" parameter) is retried like a drop.
      console.warn('cannot open the server connection:', err);
      retry = setTimeout(open, RETRY_MS);
      return;
    }
    socket = ws;
    ws.onopen = () => {
      if (socket !== ws) return;
      store.socket = ws;
      store.connected.value = true;
    };
    ws.onmessage = (event: MessageEvent) => {
      if (typeof event.data !== 'string') return;
      let msg: unknown;
      try {
        msg = JSON.parse(event.data);
      } catch {
        console.warn('dropped a server text that is not JSON');
        return;
      }
      applyMessage(store, msg);
    };
    ws.onclose = () => {
      if (socket !== ws) return;
      socket = null;
      store.socket = null;
      store.connected.value = false;
      if (!tornDown) retry = setTimeout(open, RETRY_MS);
    };
  };

  open();
  const sampler = setInterval(() => sampleFrame(store), SAMPLE_INTERVAL_MS);

  return () => {
    tornDown = true;
    if (retry !== null) clearTimeout(retry);
    clearInterval(sampler);
    const ws = socket;
    socket = null;
    store.socket = null;
    store.connected.value = false;
    ws?.close();
  };
}
