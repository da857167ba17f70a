import { describe, expect, it } from 'vitest';
import { draggedPanelWidth, largestPanelWidth } from './panelWidth';

describe('side panel widths', () => {
  it.each([
    ['a wide window leaves the max', 1600, 0, 200, 360, 360],
    ['a 900 px section with a 320 px right panel allows 300', 900, 320, 200, 360, 300],
    ['never below min', 600, 320, 200, 360, 200],
    ['no parent width gives max', 0, 100, 200, 360, 360],
  ])('%s', (_name, parent, others, min, max, expected) => {
    expect(largestPanelWidth(parent, others, min, max)).toBe(expected);
  });

  it.each([
    ['left panel dragged 200 px right stops at its max', 'left', 240, 200, 360, 360],
    ['left panel dragged left stops at min', 'left', 240, -200, 360, 200],
    ['right panel grows when dragged left', 'right', 320, -50, 440, 370],
    ['right panel dragged right stops at min', 'right', 320, 100, 440, 260],
  ] as const)('%s', (_name, side, start, delta, largest, expected) => {
    const min = side === 'left' ? 200 : 260;
    expect(draggedPanelWidth(side, start, delta, min, largest)).toBe(expected);
  });
});
