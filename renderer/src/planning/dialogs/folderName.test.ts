import { describe, expect, it } from 'vitest';
import { manuscriptFolderName } from './folderName';

describe('manuscriptFolderName', () => {
  it.each([
    ['Protein Folding: A/B Study', 'Protein Folding A B Study'],
    ['  Graph   kernels  note ', 'Graph kernels note'],
    ['tab\tdropped like other controls', 'tabdropped like other controls'],
    ['"Why?" <draft> | v2*', 'Why draft v2'],
    ['back\\slash', 'back slash'],
    ['...hidden', 'hidden'],
    ['ends with dots...', 'ends with dots'],
    ['tab\u0001\u001fbell', 'tabbell'],
    ['non\u00a0breaking\u3000space', 'non breaking space'],
    ['?*:', 'Untitled manuscript'],
    ['Étude über Käse', 'Étude über Käse'],
  ])('%j becomes %j', (name, folder) => {
    expect(manuscriptFolderName(name)).toBe(folder);
  });

  it('keeps at most 80 characters, then drops the dots and spaces the cut leaves at the end', () => {
    expect(manuscriptFolderName('a'.repeat(100))).toBe('a'.repeat(80));
    expect(manuscriptFolderName(`${'b'.repeat(78)}. c`)).toBe('b'.repeat(78));
  });

  it('keeps at most 255 bytes without splitting a character', () => {
    // 80 four-byte characters would be 320 bytes.
    expect(manuscriptFolderName('😀'.repeat(80))).toBe('😀'.repeat(63));
  });
});
