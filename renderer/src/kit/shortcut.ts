import { detectPlatform, oskel, type Platform } from '../bridge';

const MAC_NAMES: Record<string, string> = { mod: '⌘', shift: '⇧', alt: '⌥' };
const PC_NAMES: Record<string, string> = { mod: 'Ctrl', shift: 'Shift', alt: 'Alt' };
const ARROWS: Record<string, string> = { arrowleft: '←', arrowright: '→', arrowup: '↑', arrowdown: '↓' };

/** The platform whose key names shortcuts are shown with. */
export function shortcutPlatform(): Platform {
  const known = oskel()?.platform;
  if (known) return known;
  return detectPlatform(typeof navigator === 'undefined' ? '' : navigator.userAgent);
}

/** The words for things each platform names its own way. */
export interface PlatformWords {
  thisComputer: string;
  /** The file manager, as in "Reveal in Files". */
  fileManager: string;
  /** A click with the shortcut modifier held. */
  modClick: string;
}

export function platformWords(platform: Platform = shortcutPlatform()): PlatformWords {
  return platform === 'darwin'
    ? { thisComputer: 'this Mac', fileManager: 'Finder', modClick: '⌘-click' }
    : { thisComputer: 'this computer', fileManager: 'Files', modClick: 'Ctrl-click' };
}

/**
 * Display text of a combo such as "mod+alt+b": symbols run together on macOS (⌘⌥B), named
 * modifiers joined by "+" elsewhere (Ctrl+Alt+B), since Linux and Windows keyboards have no ⌘.
 */
export function formatShortcut(combo: string, platform: Platform = shortcutPlatform()): string {
  const mac = platform === 'darwin';
  const names = mac ? MAC_NAMES : PC_NAMES;
  const parts = combo.split('+').map((part) => {
    const lower = part.toLowerCase();
    if (names[lower]) return names[lower];
    if (ARROWS[lower]) return ARROWS[lower];
    return part.length === 1 ? part.toUpperCase() : part;
  });
  return parts.join(mac ? '' : '+');
}
