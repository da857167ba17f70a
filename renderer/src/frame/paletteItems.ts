import type { ComponentType } from 'react';
import { paperMatchesQuery, type Paper } from '../library/model';
import { formatShortcut } from '../kit';

export interface PaletteItem {
  id: string;
  label: string;
  hint?: string;
  icon?: ComponentType<{ size?: number }>;
  /** Set while the action is not available: the row is shown greyed with this as its tooltip. */
  run: () => void;
}

export const PAPER_RESULTS = 8;

/** Commands whose label holds the query, then (from two characters on) up to 8 matching papers. */
export function paletteResults(query: string, commands: PaletteItem[], papers: Paper[], paperItem: (paper: Paper) => PaletteItem): PaletteItem[] {
  const q = query.trim().toLowerCase();
  const listed = commands.filter((c) => q === '' || c.label.toLowerCase().includes(q));
  if (q.length < 2) return listed;
  const found: PaletteItem[] = [];
  for (const paper of papers) {
    if (found.length >= PAPER_RESULTS) break;
    if (paperMatchesQuery(paper, q)) found.push(paperItem(paper));
  }
  return [...listed, ...found];
}

export interface PaletteActions {
  nav: (target: 'plan' | 'references' | 'venues' | 'workspace') => void;
  openImport: () => void;
  openSettings: () => void;
}


export function paletteCommands(a: PaletteActions): PaletteItem[] {
  return [
    { id: 'nav-plan', label: 'Go to Plan', hint: formatShortcut('mod+1'), run: () => a.nav('plan') },
    { id: 'nav-references', label: 'Go to Library', hint: formatShortcut('mod+2'), run: () => a.nav('references') },
    { id: 'nav-venues', label: 'Go to Venues', hint: formatShortcut('mod+3'), run: () => a.nav('venues') },
    { id: 'nav-workspace', label: 'Go to Workspace', hint: formatShortcut('mod+5'), run: () => a.nav('workspace') },
    { id: 'import', label: 'Import references (.bib / .ris / PDF)…', run: a.openImport },
    { id: 'settings', label: 'Open Settings', hint: formatShortcut('mod+,'), run: a.openSettings },
  ];
}

/** Where the highlighted row goes for a key, or null when the key does not move it. */
export function moveCursor(cursor: number, key: string, count: number): number | null {
  if (key === 'ArrowDown') return Math.max(0, Math.min(cursor + 1, count - 1));
  if (key === 'ArrowUp') return Math.max(cursor - 1, 0);
  return null;
}
