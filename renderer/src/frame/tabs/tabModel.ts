import type { OpenedProject } from '../../bridge';
import type { ReaderTarget } from '../../library/model';

export const SECTION_IDS = ['plan', 'references', 'venues', 'reviews'] as const;
export type SectionId = (typeof SECTION_IDS)[number];
export const SECTION_LABELS: Record<SectionId, string> = { plan: 'Plan', references: 'Library', venues: 'Venues', reviews: 'Reviews' };
export const isSectionId = (value: unknown): value is SectionId => typeof value === 'string' && (SECTION_IDS as readonly string[]).includes(value);

export interface SectionTab {
  id: 'section';
  kind: 'section';
  title: string;
  closeable: boolean;
  section: SectionId;
}

export interface WorkspaceTab {
  id: string;
  kind: 'workspace';
  title: string;
  closeable: boolean;
  root: string | null;
  openedProject: OpenedProject | null;
}

export interface ReferenceTab {
  id: string;
  kind: 'reference';
  title: string;
  closeable: boolean;
  target: ReaderTarget;
  preview: boolean;
}

export type Tab = SectionTab | WorkspaceTab | ReferenceTab;

export interface TabState {
  tabs: Tab[];
  activeId: string | null;
  mounted: string[];
  sectionsSeen: SectionId[];
  /** Tab ids in the order they were last made active (most recent last); never persisted. */
  recency: string[];
}

export const EMPTY_TABS: TabState = { tabs: [], activeId: null, mounted: [], sectionsSeen: [], recency: [] };

export const sectionTitle = (section: SectionId) => `Home · ${SECTION_LABELS[section]}`;
export const workspaceTabId = (root: string | null) => `workspace:${root ?? ''}`;
export const referenceTabId = (target: ReaderTarget) => `reference:${target.filePath}${target.translate ? `#${target.translate.lang}` : ''}`;

const withMounted = (mounted: string[], id: string) => (mounted.includes(id) ? mounted : [...mounted, id]);

// Every operation goes through here, so the recency list follows each change of the active tab.
function activate(state: TabState, id: string | null, patch: Partial<TabState> = {}): TabState {
  const next = { ...state, ...patch, activeId: id };
  if (id === null) return next;
  next.mounted = withMounted(next.mounted, id);
  if (id !== state.activeId || state.recency[state.recency.length - 1] !== id) next.recency = [...next.recency.filter((r) => r !== id), id];
  return next;
}

export function activateTab(state: TabState, id: string): TabState {
  return state.tabs.some((t) => t.id === id) ? activate(state, id) : state;
}

/** Shows a section in the section tab, or ("workspace") goes to a workspace tab. */
export function nav(state: TabState, target: SectionId | 'workspace'): TabState {
  if (isSectionId(target)) {
    const existing = state.tabs.find((t): t is SectionTab => t.kind === 'section');
    const tab: SectionTab = { id: 'section', kind: 'section', title: sectionTitle(target), closeable: true, section: target };
    const tabs = existing ? state.tabs.map((t) => (t.kind === 'section' ? { ...t, section: target, title: tab.title } : t)) : [tab, ...state.tabs];
    const sectionsSeen = state.sectionsSeen.includes(target) ? state.sectionsSeen : [...state.sectionsSeen, target];
    return activate(state, 'section', { tabs, sectionsSeen });
  }
  const active = state.tabs.find((t) => t.id === state.activeId);
  if (active?.kind === 'workspace') return state;
  const last = [...state.tabs].reverse().find((t) => t.kind === 'workspace');
  if (last) return activate(state, last.id);
  const tab: WorkspaceTab = { id: 'workspace:', kind: 'workspace', title: 'Workspace', closeable: true, root: null, openedProject: null };
  return activate(state, tab.id, { tabs: [...state.tabs, tab] });
}

export function openWorkspace(state: TabState, { root, title, openedProject }: { root: string | null; title: string; openedProject?: OpenedProject | null }): TabState {
  const id = workspaceTabId(root);
  if (state.tabs.some((t) => t.id === id)) {
    const tabs = state.tabs.map((t) => (t.id === id && t.kind === 'workspace' ? { ...t, title, ...(openedProject ? { openedProject } : {}) } : t));
    return activate(state, id, { tabs });
  }
  const tab: WorkspaceTab = { id, kind: 'workspace', title, closeable: true, root, openedProject: openedProject ?? null };
  return activate(state, id, { tabs: [...state.tabs, tab] });
}

export function openReference(state: TabState, target: ReaderTarget): TabState {
  const id = referenceTabId(target);
  if (state.tabs.some((t) => t.id === id)) {
    const tabs = state.tabs.map((t) => (t.id === id && t.kind === 'reference' ? { ...t, title: target.title, target } : t));
    return activate(state, id, { tabs });
  }
  if (target.translate) {
    const plainId = `reference:${target.filePath}`;
    const tabs = state.tabs.map((t) => (t.id === plainId && t.kind === 'reference' && t.preview ? { ...t, preview: false } : t));
    const tab: ReferenceTab = { id, kind: 'reference', title: target.title, closeable: true, target, preview: false };
    return activate(state, id, { tabs: [...tabs, tab] });
  }
  const tab: ReferenceTab = { id, kind: 'reference', title: target.title, closeable: true, target, preview: true };
  const previewIndex = state.tabs.findIndex((t) => t.kind === 'reference' && t.preview);
  if (previewIndex < 0) return activate(state, id, { tabs: [...state.tabs, tab] });
  const old = state.tabs[previewIndex]!;
  const tabs = state.tabs.map((t, i) => (i === previewIndex ? tab : t));
  return activate(state, id, {
    tabs,
    mounted: state.mounted.filter((m) => m !== old.id),
    recency: state.recency.filter((r) => r !== old.id),
  });
}

export function pinReference(state: TabState, id: string): TabState {
  const tab = state.tabs.find((t) => t.id === id);
  if (tab?.kind !== 'reference' || !tab.preview) return state;
  return { ...state, tabs: state.tabs.map((t) => (t.id === id ? { ...tab, preview: false } : t)) };
}

export function closeTab(state: TabState, id: string): TabState {
  const index = state.tabs.findIndex((t) => t.id === id);
  const tab = state.tabs[index];
  if (!tab || !tab.closeable) return state;
  const tabs = state.tabs.filter((t) => t.id !== id);
  const patch: Partial<TabState> = {
    tabs,
    mounted: state.mounted.filter((m) => m !== id),
    sectionsSeen: tab.kind === 'section' ? [] : state.sectionsSeen,
    recency: state.recency.filter((r) => r !== id),
  };
  if (state.activeId !== id) return { ...state, ...patch };
  const alive = new Set(tabs.map((t) => t.id));
  const fromRecency = [...state.recency].reverse().find((r) => r !== id && alive.has(r));
  const next = fromRecency ?? tabs[index - 1]?.id ?? tabs[index]?.id ?? null;
  return activate({ ...state, ...patch }, next);
}

export function closeWorkspace(state: TabState, root: string): TabState {
  return closeTab(state, workspaceTabId(root));
}
