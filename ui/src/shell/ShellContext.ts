import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { AppearanceStore } from '../theme/appearance';
import type { Shell } from './shell';

export const ShellContext = createContext<{ shell: Shell; appearance: AppearanceStore } | null>(null);

export function useShell(): { shell: Shell; appearance: AppearanceStore } {
  const value = useContext(ShellContext);
  if (!value) throw new Error('useShell outside the shell');
  return value;
}
