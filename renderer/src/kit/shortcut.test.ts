import { describe, expect, it } from 'vitest';
import { formatShortcut, platformWords } from './shortcut';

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

describe('platformWords', () => {
  it('names the computer, the file manager and the modifier click of Linux away from macOS', () => {
    expect(platformWords('linux')).toEqual({ thisComputer: 'this computer', fileManager: 'Files', modClick: 'Ctrl-click' });
    expect(platformWords('win32').fileManager).toBe('Files');
    expect(platformWords('darwin')).toEqual({ thisComputer: 'this Mac', fileManager: 'Finder', modClick: '⌘-click' });
  });
});
