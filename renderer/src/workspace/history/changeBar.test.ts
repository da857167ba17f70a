import { describe, expect, it } from 'vitest';
import { changeBarSquares } from './changeBar';

describe('changeBarSquares', () => {
  it.each([
    [10, 0, { added: 5, removed: 0, neutral: 0 }],
    [1, 100, { added: 1, removed: 4, neutral: 0 }],
    [3, 3, { added: 2, removed: 3, neutral: 0 }],
    [2, 1, { added: 3, removed: 2, neutral: 0 }],
    [1, 9, { added: 1, removed: 4, neutral: 0 }],
    [1, 30, { added: 1, removed: 4, neutral: 0 }],
    [0, 0, null],
  ])('%i added, %i removed', (added, removed, squares) => expect(changeBarSquares(added, removed)).toEqual(squares));
});
