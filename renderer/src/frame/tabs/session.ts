import { readStored, readStoredJson, writeStored } from '../../bridge/storage';
import { EMPTY_TABS, isSectionId, type SectionTab, type Tab, type TabState, type WorkspaceTab } from './tabModel';

export const SESSION_KEY = 'kivo.session.tabs';
export const RECENT_KEY = 'kivo.recentManuscripts';
export const RECENT_LIMIT = 50;

type StoredTab = { id: string; kind: 'section'; title: string; section: string } | { id: string; kind: 'workspace'; title: string; root: string | null };

/** The saved tab state, or the empty state when nothing usable is stored. Later duplicates of an id are dropped. */
export function restoreTabs(stored: unknown): TabState {
  try {
    if (typeof stored !== 'object' || stored === null || !Array.isArray((stored as { tabs?: unknown }).tabs)) return EMPTY_TABS;
    const { tabs: items, activeId } = stored as { tabs: unknown[]; activeId?: unknown };
    const tabs: Tab[] = [];
    for (const item of items) {
      if (typeof item !== 'object' || item === null) continue;
      const { id, title, kind, section, root } = item as Record<string, unknown>;
      if (typeof id !== 'string' || typeof title !== 'string') continue;
      let tab: Tab;
      if (kind === 'section') {
        tab = { id: 'section', kind: 'section', title, closeable: true, section: isSectionId(section) ? section : 'plan' } satisfies SectionTab;
      } else if (kind === 'workspace') {
        tab = { id, kind: 'workspace', title, closeable: true, root: typeof root === 'string' ? root : null, openedProject: null } satisfies WorkspaceTab;
      } else continue;
      if (tabs.some((t) => t.id === tab.id)) continue;
      tabs.push(tab);
    }
    if (tabs.length === 0) return EMPTY_TABS;
    const active = typeof activeId === 'string' && tabs.some((t) => t.id === activeId) ? activeId : tabs[tabs.length - 1]!.id;
    const section = tabs.find((t): t is SectionTab => t.kind === 'section');
    return { tabs, activeId: active, mounted: [active], sectionsSeen: section ? [section.section] : [], recency: [active] };
  } catch {
    return EMPTY_TABS;
  }
}

export function sessionOf(state: Pick<TabState, 'tabs' | 'activeId'>): { tabs: StoredTab[]; activeId: string | null } {
  const tabs: StoredTab[] = [];
  for (const tab of state.tabs) {
    if (tab.kind === 'section') tabs.push({ id: tab.id, kind: 'section', title: tab.title, section: tab.section });
    else if (tab.kind === 'workspace') tabs.push({ id: tab.id, kind: 'workspace', title: tab.title, root: tab.root });
  }
  const activeId = tabs.some((t) => t.id === state.activeId) ? state.activeId : tabs[tabs.length - 1]?.id ?? null;
  return { tabs, activeId };
}

export const loadTabs = (): TabState => restoreTabs(readStoredJson(SESSION_KEY) ?? null);
export const saveTabs = (state: Pick<TabState, 'tabs' | 'activeId'>): void => writeStored(SESSION_KEY, JSON.stringify(sessionOf(state)));

export function readRecentManuscripts(): string[] {
  const stored = readStoredJson(RECENT_KEY);
  return Array.isArray(stored) ? stored.filter((id): id is string => typeof id === 'string') : [];
}

/** Puts `id` at the front, dropping an earlier occurrence and keeping the first 50. */
export function pushRecent(list: string[], id: string): string[] {
  return [id, ...list.filter((entry) => entry !== id)].slice(0, RECENT_LIMIT);
}

export function recordRecentManuscript(id: string): void {
  writeStored(RECENT_KEY, JSON.stringify(pushRecent(readRecentManuscripts(), id)));
}

export const hasStoredSession = () => readStored(SESSION_KEY) !== null;

/** After the manuscripts' records are erased: no workspace tab or recent entry may outlive them,
 * since a workspace tab closes only with its manuscript. */
export function forgetManuscripts(): void {
  const { tabs, activeId } = loadTabs();
  const kept = tabs.filter((tab) => tab.kind !== 'workspace');
  saveTabs({ tabs: kept, activeId: kept.some((tab) => tab.id === activeId) ? activeId : null });
  writeStored(RECENT_KEY, '[]');
}
