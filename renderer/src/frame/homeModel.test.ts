import { describe, expect, it } from 'vitest';
import { addMenuPosition, avatarColors, manuscriptInitials, parentFolder, sortByRecent } from './homeModel';

describe('home screen and rail helpers', () => {
  it.each([
    ['Deep learning for proteins', 'DP'],
    ['Thesis', 'TH'],
    ['   ', '?'],
    ['x', 'X'],
    ['élan vital', 'ÉV'],
  ])('initials of %j are %s', (title, initials) => expect(manuscriptInitials(title)).toBe(initials));

  it('derives the same colour from the same id', () => {
    expect(avatarColors('ms_1')).toEqual(avatarColors('ms_1'));
    expect(avatarColors('')).toEqual({ background: 'hsl(0 58% 90%)', color: 'hsl(0 52% 30%)' });
  });

  it.each([
    ['/Users/me/papers/thesis', '~/papers'],
    ['/home/ada/thesis/', '~'],
    ['/srv/work/a', '/srv/work'],
    ['/thesis', '/'],
    ['thesis', '/'],
    ['C:\\docs\\paper', 'C:\\docs'],
  ])('parent folder of %s is %s', (root, shown) => expect(parentFolder(root)).toBe(shown));

  it('sorts by the recent list, the rest after in their order', () => {
    const items = ['a', 'b', 'c', 'd'].map((id) => ({ id }));
    expect(sortByRecent(items, ['c', 'x', 'a']).map((m) => m.id)).toEqual(['c', 'a', 'b', 'd']);
  });

  it('places the add menu beside or below its trigger', () => {
    const rect = { left: 10.4, top: 100.6, right: 38.4, bottom: 128.6, width: 28 };
    expect(addMenuPosition(rect, 'right-start')).toEqual({ x: 46, y: 101 });
    expect(addMenuPosition(rect, 'bottom-center')).toEqual({ x: -94, y: 137 });
  });
});
