import { createContext, type ComponentChildren } from 'preact';
import { useContext, useEffect, useState } from 'preact/hooks';
import { connect, type ConnectOptions } from './connection';
import { createStore, type Store } from './store';

const ServerContext = createContext<Store | null>(null);

/** Provides the page's one store and keeps its connection open while mounted. */
export function ServerProvider(props: { children: ComponentChildren; store?: Store; connection?: ConnectOptions }) {
  const [store] = useState(() => props.store ?? createStore());
  useEffect(() => connect(store, props.connection), [store]);
  return <ServerContext.Provider value={store}>{props.children}</ServerContext.Provider>;
}

/** The store; only inside `ServerProvider`. */
export function useServer(): Store {
  const store = useContext(ServerContext);
  if (!store) throw new Error('useServer outside ServerProvider');
  return store;
}
