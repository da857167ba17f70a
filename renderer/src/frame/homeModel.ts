import { initials } from '../kit/initials';
/** Avatar letters: none → "?", one word → its first two characters, more → first and last initials. */
export const manuscriptInitials = (title: string): string => initials(title) || '?';

export function avatarHue(id: string): number {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (h * 31 + id.charCodeAt(i)) % 360;
  return h;
}

export function avatarColors(id: string): { background: string; color: string } {
  const h = avatarHue(id);
  return { background: `hsl(${h} 58% 90%)`, color: `hsl(${h} 52% 30%)` };
}

/** The folder holding `root`, with the home folder shown as "~". */
export function parentFolder(root: string): string {
  const trimmed = root.replace(/[/\\]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  const parent = cut < 0 ? '/' : trimmed.slice(0, cut) || '/';
  return parent.replace(/^\/(Users|home)\/[^/\\]+/, '~');
}

/** Manuscripts in recent order; those never opened follow in their own order. */
export function sortByRecent<T extends { id: string }>(items: T[], recent: string[]): T[] {
  const rank = new Map(recent.map((id, index) => [id, index]));
  return items
    .map((item, index) => ({ item, index, rank: rank.get(item.id) ?? Number.POSITIVE_INFINITY }))
    .sort((a, b) => (a.rank === b.rank ? a.index - b.index : a.rank - b.rank))
    .map((entry) => entry.item);
}

export const ADD_MENU_WIDTH = 236;

export function addMenuPosition(trigger: { left: number; top: number; right: number; bottom: number; width: number }, placement: 'right-start' | 'bottom-center') {
  return placement === 'bottom-center'
    ? { x: Math.round(trigger.left + trigger.width / 2 - ADD_MENU_WIDTH / 2), y: Math.round(trigger.bottom + 8) }
    : { x: Math.round(trigger.right + 8), y: Math.round(trigger.top) };
}
