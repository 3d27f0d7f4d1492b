import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { UpdateStore } from './store';

/** The page's update store for the update dialog; null where no update flow runs. */
export const UpdateStoreContext = createContext<UpdateStore | null>(null);
export const useUpdateStore = (): UpdateStore | null => useContext(UpdateStoreContext);
