import { useSyncExternalStore } from 'react';
import { createSettingStore } from '../bridge/storage';

export type ThemeChoice = 'system' | 'light' | 'dark' | 'black' | (string & {});

const themeStore = createSettingStore('oskel.theme', 'system');
const DARK_QUERY = '(prefers-color-scheme: dark)';

/** The theme in force: the system's scheme for "system", else the choice itself. */
export function effectiveTheme(choice: string, systemDark: boolean): string {
  if (choice === 'system') return systemDark ? 'dark' : 'light';
  return choice;
}

function systemDark(): boolean {
  try {
    return typeof matchMedia === 'function' && matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

/** Marks the root element: class "dark" for any theme but light, data-theme="black" for black. */
export function applyTheme(): void {
  if (typeof document === 'undefined') return;
  const theme = effectiveTheme(themeStore.get(), systemDark());
  const root = document.documentElement;
  root.classList.toggle('dark', theme !== 'light');
  if (theme === 'black') root.setAttribute('data-theme', 'black');
  else root.removeAttribute('data-theme');
}

/** Stores the choice (failures ignored), applies it and tells `useTheme` subscribers. */
export function setTheme(choice: ThemeChoice): void {
  themeStore.set(choice);
  applyTheme();
}

export function useTheme(): string {
  return useSyncExternalStore(themeStore.subscribe, themeStore.get, themeStore.get);
}

/** Applies the theme now and again whenever the system scheme changes while the choice is "system". */
export function installTheme(): void {
  applyTheme();
  try {
    matchMedia(DARK_QUERY).addEventListener('change', () => {
      if (themeStore.get() === 'system') applyTheme();
    });
  } catch {
    // No media queries: the theme stays as applied.
  }
}
