// Where the page's WebSocket goes, computed afresh for every attempt.
export const DEFAULT_UI_PORT = 9001;
/** The development server's port: a page served there still talks to the default UI port. */
const DEV_SERVER_PORT = '5173';

/**
 * 1. a non-empty "server" query parameter: as given when it begins with "ws", else "ws://" + it;
 * 2. a page served over http(s) from an explicit port other than the dev server's: its own host and port;
 * 3. otherwise ws://127.0.0.1:9001 (the desktop window's page has no port).
 */
export function serverAddress(location: Pick<Location, 'search' | 'protocol' | 'host' | 'port'>): string {
  const param = new URLSearchParams(location.search).get('server');
  if (param) return param.startsWith('ws') ? param : `ws://${param}`;
  if (location.protocol.startsWith('http') && location.port !== '' && location.port !== DEV_SERVER_PORT) {
    return `ws://${location.host}`;
  }
  return `ws://127.0.0.1:${DEFAULT_UI_PORT}`;
}
