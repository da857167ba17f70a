import { describe, expect, it } from 'vitest';
import { formatShortcut } from './shortcut';

describe('formatShortcut', () => {
  it.each([
    ['mod+alt+b', 'darwin', '⌘⌥B'],
    ['mod+,', 'darwin', '⌘,'],
    ['mod+shift+arrowleft', 'darwin', '⌘⇧←'],
    ['mod+k', 'linux', 'Ctrl+K'],
    ['mod+alt+b', 'linux', 'Ctrl+Alt+B'],
    ['mod+/', 'win32', 'Ctrl+/'],
    ['shift+arrowdown', 'linux', 'Shift+↓'],
    ['mod+enter', 'linux', 'Ctrl+enter'],
  ] as const)('%s on %s shows %s', (combo, platform, shown) => {
    expect(formatShortcut(combo, platform)).toBe(shown);
  });
});
